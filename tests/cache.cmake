set(_qel_cache_test_sources
  cache/native_cache_directory_tests.cpp
  cache/native_cache_files_tests.cpp
  cache/native_cache_key_tests.cpp
  cache/native_cache_reader_tests.cpp
  cache/native_cache_startup_tests.cpp
  cache/native_first_use_log_tests.cpp
  cache/native_module_version_tests.cpp
  cache/native_sha256_tests.cpp)
if(WIN32)
  list(APPEND _qel_cache_test_sources cache/native_module_version_win_tests.cpp)
endif()
qel_add_test(qel_cache_tests
  SOURCES ${_qel_cache_test_sources}
  LIBS qel_cache)
