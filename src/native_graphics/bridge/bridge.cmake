# Guest bridge: checked host access to guest memory (reads, windows, page
# cache, read capture, writes) and the write-subscription surface it drives.
add_library(qel_bridge STATIC
  native_graphics/bridge/guest_camera_matrix.cpp
  native_graphics/bridge/guest_material_parameters.cpp
  native_graphics/bridge/guest_shader_string.cpp
  native_graphics/bridge/guest_shader_words.cpp
  native_graphics/bridge/guest_reader.cpp
  native_graphics/bridge/guest_heap_range_protection.cpp
  native_graphics/bridge/guest_page_cache.cpp
  native_graphics/bridge/guest_range_cache.cpp
  native_graphics/bridge/guest_page_epoch_cache.cpp
  native_graphics/bridge/guest_read_capture.cpp
  native_graphics/bridge/guest_writes.cpp
  native_graphics/bridge/native_inline_writer.cpp
  native_graphics/materials/native_render_state_ownership.cpp
  native_graphics/scene/native_scene_pass_camera.cpp
  native_graphics/scene/native_camera_view_store.cpp
  native_graphics/bridge/native_write_subscriptions.cpp
  native_graphics/bridge/native_physical_writer_registry.cpp
  native_graphics/bridge/native_tracked_model_buffers.cpp
  native_graphics/bridge/guest_completion_words.cpp
  native_graphics/bridge/native_tracked_object_registry.cpp)
if(WIN32)
  target_sources(qel_bridge PRIVATE native_graphics/bridge/host_region_query_win.cpp)
else()
  target_sources(qel_bridge PRIVATE native_graphics/bridge/host_region_query_posix.cpp)
endif()
target_include_directories(qel_bridge PUBLIC ${PROJECT_SOURCE_DIR}/src)
# The bridge reads renderer options (guest heap reads, owned render state).
target_link_libraries(qel_bridge PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_renderer_options>" kuv_runtime kuv_memory
  kuv_core qel_meshes qel_build_flags)

# The setter overrides' publication of owned render state: takes the bridge
# mutex through the timed locks.
add_library(qel_render_state_publication STATIC native_graphics/bridge/native_render_state_publication.cpp)
target_include_directories(qel_render_state_publication PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_render_state_publication PUBLIC qel_bridge qel_hook_timing qel_build_flags)
