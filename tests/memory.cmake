if(WIN32)
  set(_memory_host_probe memory_host_probe_win.cpp)
else()
  set(_memory_host_probe memory_host_probe_posix.cpp)
endif()
qel_add_test(kuv_memory_tests
  SOURCES memory_tests.cpp ${_memory_host_probe}
  LIBS kuv_memory)
