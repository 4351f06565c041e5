# The guest's effects rebuilt on the CPU: geometry, readers, particle
# chains and the per-class builders over synthetic guest memory. Portable.
qel_add_test(qel_effect_builders_tests
  SOURCES effects/effect_geometry_tests.cpp effects/effect_readers_tests.cpp effects/effect_class_draws_tests.cpp
    effects/effect_collection_tests.cpp effects/electric_wire_tests.cpp
    effects/effect_random_words_tests.cpp effects/grass_map_cell_tests.cpp
  LIBS qel_effects qelvane_recomp)
target_link_libraries(qel_effect_builders_tests PRIVATE qelvane_guest_records)

# The effect overrides: the map-effect census and list walk, the counter
# guards.
qel_add_test(qel_effect_hooks_tests
  SOURCES hooks/effect_hooks_tests.cpp
  LIBS qel_effect_hooks qelvane_recomp)
