qel_add_test(qel_presentation_core_tests
  SOURCES presentation/native_presentation_queue_tests.cpp presentation/native_display_layout_tests.cpp
    presentation/native_display_trace_tests.cpp
  LIBS qel_presentation_core)

if(WIN32)
  # The compositor on real Direct3D 12 and Direct3D 11 devices.
  qel_add_test(qel_presentation_tests
    SOURCES presentation/native_window_compositor_tests.cpp
    LIBS qel_presentation qel_d3d12_backend_entry qel_d3d11_backend)
endif()
