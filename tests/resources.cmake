qel_add_test(qel_resources_tests
  SOURCES
    resources/native_render_state_tests.cpp
    resources/native_sampler_translation_tests.cpp
    resources/native_viewport_tests.cpp
    resources/native_worker_pool_tests.cpp
    resources/native_completion_queue_tests.cpp
    resources/native_signal_queue_tests.cpp
    resources/native_gpu_timer_tests.cpp
    resources/native_gpu_pass_timings_tests.cpp
  LIBS qel_resources)

if(WIN32)
  # The Direct3D 11 variants on the real device, one device for the suite.
  qel_add_test(qel_gpu_sync_d3d11_tests
    SOURCES
      d3d11/native_d3d11_test_device.cpp
      resources/native_gpu_sync_d3d11_tests.cpp
    LIBS qel_gpu_sync_d3d11 qel_d3d11_backend)
endif()
