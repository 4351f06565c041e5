qel_add_test(qel_bridge_tests
  SOURCES
    bridge/guest_reader_tests.cpp
    bridge/guest_post_memory_tests.cpp
    bridge/guest_page_cache_tests.cpp
    bridge/guest_range_cache_tests.cpp
    bridge/guest_page_epoch_cache_tests.cpp
    bridge/guest_writes_tests.cpp
    bridge/guest_material_parameters_tests.cpp
    bridge/native_physical_writer_registry_tests.cpp
    bridge/native_write_range_index_tests.cpp
    bridge/native_write_snapshot_tests.cpp
    bridge/guest_completion_words_tests.cpp
    bridge/guest_shader_words_tests.cpp
    bridge/native_spare_map_nodes_tests.cpp
  LIBS qel_bridge)
target_link_libraries(qel_bridge_tests PRIVATE qelvane_guest_records)

qel_add_test(qel_render_state_ownership_tests
  SOURCES bridge/native_render_state_ownership_tests.cpp
  LIBS qel_render_state_publication)
