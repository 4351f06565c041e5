qel_add_test(qel_load_trace_tests
  SOURCES bridge/native_load_trace_tests.cpp
  LIBS qel_load_trace)
