# GPU-resource code: translation of guest sampler words into back-end
# descriptions; the worker pool; the completion and signal queues, the GPU
# span timer and the GPU pass timings. Portable; their Direct3D 11 variants
# are in qel_gpu_sync_d3d11 (Windows only).
add_library(qel_resources STATIC
  native_graphics/resources/native_sampler_translation.cpp
  native_graphics/resources/native_worker_pool.cpp
  native_graphics/resources/native_guest_command_range.cpp
  native_graphics/resources/native_completion_queue.cpp
  native_graphics/resources/native_signal_queue.cpp
  native_graphics/resources/native_gpu_timer.cpp
  native_graphics/resources/native_gpu_pass_timings.cpp)
target_include_directories(qel_resources PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_resources PUBLIC qel_backend_interface qel_worker_gate kuv_core qel_build_flags)

if(WIN32)
  add_library(qel_gpu_sync_d3d11 STATIC
    native_graphics/resources/native_d3d11_event_queries.cpp
    native_graphics/resources/native_gpu_sync_d3d11.cpp)
  target_include_directories(qel_gpu_sync_d3d11 PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_gpu_sync_d3d11 PUBLIC qel_resources qel_build_flags d3d11)
endif()
