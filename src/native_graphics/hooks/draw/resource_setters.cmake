# The guest device's resource setters: vertex streams, index buffers and
# textures bound on the host, with the device's retirement queue. Portable.
add_library(qel_resource_setters STATIC
  native_graphics/hooks/draw/stream_index_setters.cpp
  native_graphics/hooks/draw/texture_setter.cpp)
target_include_directories(qel_resource_setters PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_resource_setters PUBLIC qel_scene_queue qel_material_activation qel_resource_hooks qel_hooks
  qel_native_bridge qel_bridge kuv_runtime kuv_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_resource_setters)
endif()
