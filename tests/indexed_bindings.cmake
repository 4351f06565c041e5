# The recorded-state memory, the immediate draw caches and the indexed
# draw's binding memory and batch audit, over table reflections and a
# recording back end. Portable.
qel_add_test(qel_indexed_bindings_tests
  SOURCES resources/recorded_state_memory_tests.cpp resources/draw_caches_tests.cpp
    resources/indexed_binding_cache_tests.cpp
  LIBS qel_recorded_draw_state qel_utility_draw)
# The indexed draw's bindings and recording on the process bridge, with a
# recording scene back end and logged Direct3D 11 work.
qel_add_test(qel_indexed_bindings_hook_tests
  SOURCES hooks/indexed_bindings_hook_tests.cpp
  LIBS qel_indexed_binding_stages qelvane_recomp)
target_link_libraries(qel_indexed_bindings_hook_tests PRIVATE qelvane_guest_records)
# The indexed draw probes' direct-path replays against logged Direct3D 11 work.
qel_add_test(qel_indexed_probe_dumps_tests
  SOURCES hooks/indexed_probe_dumps_tests.cpp
  LIBS qel_indexed_binding_stages qelvane_recomp)
target_link_libraries(qel_indexed_probe_dumps_tests PRIVATE qelvane_guest_records)
if(WIN32)
  # The direct path's diagnostics on the real Direct3D 11 device.
  qel_add_test(qel_indexed_direct_draw_d3d11_tests
    SOURCES d3d11/native_d3d11_test_device.cpp d3d11/indexed_direct_draw_d3d11_tests.cpp
    LIBS qel_indexed_bindings qelvane_recomp)
endif()
