# The UI overlay's immediate drawer and renderer on a Direct3D 11 device and
# immediate context (the frame hand-off's). Windows only; the portable checks
# and the UI shader come from the back-end road's libraries.
if(WIN32)
  add_library(qel_d3d11_ui STATIC
    native_graphics/ui/native_immediate_drawer.cpp
    native_graphics/ui/native_ui_renderer_d3d11.cpp)
  target_include_directories(qel_d3d11_ui PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_d3d11_ui PUBLIC qel_ui_renderers qel_ui_renderers_core qel_shaders qel_shader_bindings kuv_core
                                            qel_build_flags d3d11 d3dcompiler)
endif()
