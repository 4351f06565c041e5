# The scene overrides' fast path on untracked guest addresses.
qel_add_benchmark(scene_membership_bench
  SOURCES scene_membership_bench.cpp
  LIBS qel_scene_hooks)
target_link_libraries(scene_membership_bench PRIVATE qelvane_guest_records)
