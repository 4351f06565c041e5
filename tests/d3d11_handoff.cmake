if(WIN32)
  qel_add_test(qel_d3d11_handoff_tests
    SOURCES
      d3d11_road/native_frame_handoff_tests.cpp
      d3d11_road/native_d3d11_compositor_tests.cpp
    LIBS qel_d3d11_handoff)
endif()
