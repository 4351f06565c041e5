qel_add_test(kuv_runtime_tests
  SOURCES
    runtime_test_image.cpp
    function_table_tests.cpp
    xthread_tests.cpp
    kernel_exports_tests.cpp
    runtime_tests.cpp
  LIBS kuv_runtime)
