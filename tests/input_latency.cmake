# Input latency: the tracker's stages, limits and resets, the refresh
# estimate, the report and the CSV, all on explicit times.
qel_add_test(qel_input_latency_tests
  SOURCES input_latency/latency_tracker_tests.cpp input_latency/latency_report_tests.cpp
    input_latency/paint_latency_tests.cpp
  LIBS qel_input_latency)
