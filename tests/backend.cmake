qel_add_test(qel_backend_interface_tests
  SOURCES backend/native_render_backend_tests.cpp backend/native_backend_registry_tests.cpp
    backend/native_completion_pool_tests.cpp
  LIBS qel_backend_interface)
