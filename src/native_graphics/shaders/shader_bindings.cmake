# Binding sets of compiled shader stages and their guest constants. The core
# is portable (native tests reflect through tables); Windows adds the
# ID3D11ShaderReflection reader, device buffers and context binding.
add_library(qel_shader_bindings STATIC
  native_graphics/shaders/native_shader_bindings.cpp
  native_graphics/shaders/native_guest_constants.cpp
  native_graphics/shaders/native_shader_linkage.cpp)
target_include_directories(qel_shader_bindings PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_shader_bindings PUBLIC qel_backend_interface qel_build_flags)
if(WIN32)
  target_sources(qel_shader_bindings PRIVATE native_graphics/shaders/native_shader_bindings_d3d11.cpp)
  target_link_libraries(qel_shader_bindings PUBLIC qel_shaders qel_d3d11_backend kuv_core d3d11 dxguid)
endif()

