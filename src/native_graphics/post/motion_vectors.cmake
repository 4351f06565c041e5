# Motion vectors for temporal upscaling: the camera history, the camera
# pass, the velocity re-render of moving models and the debug view. Portable
# behind the shader-compiler interface; Windows adds the Direct3D compiler.
add_library(qel_motion_vectors STATIC
  native_graphics/post/native_motion_history.cpp
  native_graphics/post/native_motion_vector_pass.cpp
  native_graphics/post/native_motion_shader_sources.cpp
  native_graphics/post/native_skinning_reflection.cpp)
if(WIN32)
  target_sources(qel_motion_vectors PRIVATE native_graphics/post/native_motion_shader_compiler_d3d.cpp)
  target_link_libraries(qel_motion_vectors PUBLIC d3dcompiler)
else()
  target_sources(qel_motion_vectors PRIVATE native_graphics/post/native_motion_shader_compiler_none.cpp)
endif()
target_include_directories(qel_motion_vectors PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_motion_vectors PUBLIC qel_backend_helpers qel_meshes qel_draw_services qel_shader_bindings kuv_core
  qel_build_flags)
