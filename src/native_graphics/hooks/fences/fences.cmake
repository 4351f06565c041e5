# The fence overrides: fence records on the host, the fence producer over
# the device completion queues, the statistics flip and the monitor
# notification. Portable; on Windows a device queue can also run over the
# Direct3D 11 immediate context.
add_library(qel_fence_hooks STATIC
  native_graphics/hooks/fences/native_device_statistics.cpp
  native_graphics/hooks/fences/native_fence_access.cpp
  native_graphics/hooks/fences/native_fence_overrides.cpp
  native_graphics/hooks/fences/native_fence_producer.cpp
  native_graphics/hooks/fences/native_fence_records.cpp
  native_graphics/hooks/fences/native_fence_table.cpp
  native_graphics/hooks/fences/native_frame_trace.cpp
  native_graphics/hooks/fences/native_swap_frame_times.cpp
  native_graphics/hooks/fences/native_swap_low_latency.cpp
  native_graphics/hooks/fences/native_swap_movie_gate.cpp
  native_graphics/hooks/fences/native_worker_startup.cpp
  native_graphics/hooks/frame/native_swap.cpp)
if(WIN32)
  target_sources(qel_fence_hooks PRIVATE native_graphics/hooks/fences/native_frame_trace_platform_win.cpp)
else()
  target_sources(qel_fence_hooks PRIVATE native_graphics/hooks/fences/native_frame_trace_platform_posix.cpp)
endif()
target_include_directories(qel_fence_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_fence_hooks PUBLIC qel_hooks qel_full_frame_declines qel_native_bridge qel_bridge qel_resources qel_frame_loop_hooks
  qel_frame_time_recorder qel_render_state_publication
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_bridge_core>"
  kuv_runtime qel_build_flags)
if(WIN32)
  target_link_libraries(qel_fence_hooks PUBLIC qel_gpu_sync_d3d11)
  target_link_libraries(qel_app PUBLIC qel_fence_hooks)
endif()

# The submission and wait side: dispatch with the host ring cursor, ring
# writes and cache ranges without packets, the native waits, the fence wait
# with its probe, the submission flush and descriptor submission. Portable.
add_library(qel_submission_hooks STATIC
  native_graphics/hooks/fences/native_device_reset.cpp
  native_graphics/hooks/fences/native_device_reset_body.cpp
  native_graphics/hooks/fences/native_device_reset_seam.cpp
  native_graphics/hooks/fences/native_fence_wait.cpp
  native_graphics/hooks/fences/native_fence_waits.cpp
  native_graphics/hooks/fences/native_ring_writes.cpp
  native_graphics/hooks/fences/native_submission_cursor.cpp
  native_graphics/hooks/fences/native_submission_dispatch.cpp
  native_graphics/hooks/fences/native_submission_flush.cpp
  native_graphics/hooks/fences/native_submission_overrides.cpp
  native_graphics/hooks/fences/native_worker_loop.cpp)
target_include_directories(qel_submission_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_submission_hooks PUBLIC qel_fence_hooks qel_gpu_work_hooks qel_hook_timing kuv_runtime
  qel_build_flags)
if(WIN32)
  # A device reset empties the frame hand-off.
  target_link_libraries(qel_submission_hooks PUBLIC qel_d3d11_handoff)
  target_link_libraries(qel_app PUBLIC qel_submission_hooks)
endif()
