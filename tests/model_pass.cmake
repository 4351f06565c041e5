# The hooked model pass: geometry resolution over the tracked buffers, the
# guest draw replay and the pass's declines and side effects, on synthetic
# guest memory with stand-in guest routines.
qel_add_test(qel_model_pass_tests
  SOURCES hooks/model_geometry_tests.cpp hooks/model_pass_tests.cpp hooks/guest_draw_replay_tests.cpp
    hooks/model_pass_palette_tests.cpp hooks/replay_bind_effects_tests.cpp
  LIBS qel_model_pass)
target_link_libraries(qel_model_pass_tests PRIVATE qelvane_guest_records)
