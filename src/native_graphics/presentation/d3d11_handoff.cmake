# The frame hand-off for Direct3D 11 consumers, the D3D11 frame compositor
# and the bridge's entry points into the hand-off. Windows only.
if(WIN32)
  add_library(qel_d3d11_handoff STATIC
    native_graphics/presentation/native_frame_handoff.cpp
    native_graphics/presentation/native_d3d11_compositor.cpp
    native_graphics/native_bridge_handoff.cpp)
  target_include_directories(qel_d3d11_handoff PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_d3d11_handoff PUBLIC
    qel_d3d11_backend qel_presentation_core qel_native_bridge qel_shaders qel_shader_bindings qel_build_flags d3d11 dxgi
    d3dcompiler)
endif()
