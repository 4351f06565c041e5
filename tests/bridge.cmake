qel_add_test(qel_bridge_tests
  SOURCES
    bridge/guest_reader_tests.cpp
    bridge/guest_page_cache_tests.cpp
    bridge/guest_writes_tests.cpp
    bridge/native_physical_writer_registry_tests.cpp
  LIBS qel_bridge)
