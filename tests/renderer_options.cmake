qel_add_test(qel_renderer_options_tests
  SOURCES renderer_options_tests.cpp render_size_tests.cpp
  LIBS qel_renderer_options)
