qel_add_test(qel_bridge_tests
  SOURCES
    bridge/guest_reader_tests.cpp
    bridge/guest_page_cache_tests.cpp
    bridge/guest_writes_tests.cpp
    bridge/guest_material_parameters_tests.cpp
  LIBS qel_bridge)
target_link_libraries(qel_bridge_tests PRIVATE qelvane_guest_records)
