# GPU-resource code: translation of guest sampler words into back-end
# descriptions. Portable.
add_library(qel_resources STATIC
  native_graphics/resources/native_sampler_translation.cpp)
target_include_directories(qel_resources PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_resources PUBLIC qel_backend_interface qel_build_flags)

# Guest geometry on a back end: index and vertex buffers, indexed meshes and
# their construction from guest declarations, the mesh cache, and the
# material and declaration registries. Portable; on Windows the Direct3D 11
# objects beside the back-end buffers come from the Direct3D 11 back end.
add_library(qel_meshes STATIC
  native_graphics/resources/native_declaration.cpp
  native_graphics/resources/native_index_buffer.cpp
  native_graphics/resources/native_indexed_mesh.cpp
  native_graphics/resources/native_material_parameters.cpp
  native_graphics/resources/native_mesh_cache.cpp
  native_graphics/resources/native_mesh_layout.cpp
  native_graphics/resources/native_mesh_shader.cpp
  native_graphics/resources/native_owned_input_layout.cpp
  native_graphics/resources/native_vertex_buffer.cpp)
target_include_directories(qel_meshes PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_meshes PUBLIC qel_backend_interface qel_backend_helpers kuv_core qel_build_flags)
if(WIN32)
  target_sources(qel_meshes PRIVATE native_graphics/resources/native_mesh_d3d11_objects_win.cpp)
  target_link_libraries(qel_meshes PUBLIC qel_d3d11_backend d3d11)
  # A compiled vertex shader as the meshes see it, from its reflection.
  add_library(qel_mesh_shaders STATIC native_graphics/resources/native_reflected_shader_inputs.cpp)
  target_include_directories(qel_mesh_shaders PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_mesh_shaders PUBLIC qel_meshes qel_shader_records qel_build_flags d3d11 d3dcompiler dxguid)
else()
  target_sources(qel_meshes PRIVATE native_graphics/resources/native_mesh_d3d11_objects_posix.cpp)
endif()
