qel_add_test(qel_draw_list_tap_tests
  SOURCES backend/native_draw_list_recorder_tests.cpp
  LIBS qel_draw_list_tap)
