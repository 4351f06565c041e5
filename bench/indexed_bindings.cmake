# Binding a recorded draw equal to the remembered one against the same
# bind after a scene frame submission cleared the memory.
qel_add_benchmark(recorded_draw_bind_bench
  SOURCES recorded_draw_bind_bench.cpp
  LIBS qel_recorded_draw_state)
target_include_directories(recorded_draw_bind_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
