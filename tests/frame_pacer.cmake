# The frame limiter's schedule and timer on a fake clock and timer.
qel_add_test(qel_frame_pacer_tests
  SOURCES frame_pacer/frame_pacer_tests.cpp
  LIBS qel_frame_pacer)
