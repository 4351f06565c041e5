# The full frame's effect draws: the run of draws with its carried
# activation, ranges and encoding. Portable.
qel_add_test(qel_effect_draws_tests
  SOURCES effects/effect_draw_run_tests.cpp effects/effect_activation_tests.cpp
    effects/recorded_effect_draw_tests.cpp effects/effect_item_encoding_tests.cpp
  LIBS qel_effect_draws qelvane_recomp)
target_link_libraries(qel_effect_draws_tests PRIVATE qelvane_guest_records)
# The sky model's hierarchy cache, pose and palette capacity over guest
# memory. Portable.
qel_add_test(qel_sky_pass_tests
  SOURCES effects/sky_model_hierarchy_tests.cpp effects/grass_map_rings_tests.cpp
    effects/map_effect_draws_tests.cpp effects/sky_pass_tests.cpp
    effects/sky_model_tests.cpp effects/sky_instances_tests.cpp
  LIBS qel_sky_pass qelvane_recomp)
target_link_libraries(qel_sky_pass_tests PRIVATE qelvane_guest_records)
if(WIN32)
  # The three effect vertex layouts recorded through the run of draws on
  # each road's real device and read back, one device per suite.
  qel_add_test(qel_effect_draws_d3d11_tests
    SOURCES d3d11/native_d3d11_test_device.cpp effects/effect_draws_d3d11_tests.cpp
    LIBS qel_effect_draws qelvane_recomp)
  target_link_libraries(qel_effect_draws_d3d11_tests PRIVATE qelvane_guest_records qel_d3d11_backend)
  qel_add_test(qel_effect_draws_d3d12_tests
    SOURCES effects/effect_draws_d3d12_tests.cpp
    LIBS qel_effect_draws qelvane_recomp qel_d3d12_backend_entry)
  target_link_libraries(qel_effect_draws_d3d12_tests PRIVATE qelvane_guest_records)
endif()
