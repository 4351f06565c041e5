# The utility draws' native pieces: shader-pair classification, movie
# planes and registers, declaration words and generated index patterns.
# Portable; binding sets reflect through tables.
qel_add_test(qel_utility_draw_tests
  SOURCES hooks/index_patterns_tests.cpp hooks/movie_register_block_tests.cpp hooks/movie_planes_tests.cpp
    hooks/utility_shaders_tests.cpp hooks/movie_device_registers_tests.cpp
  LIBS qel_utility_draw)
