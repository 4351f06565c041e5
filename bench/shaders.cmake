qel_add_benchmark(shader_constants_bench
  SOURCES shader_constants_bench.cpp
  LIBS qel_shader_bindings)
