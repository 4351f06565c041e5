qel_add_benchmark(shared_vector_bench
  SOURCES shared_vector_bench.cpp
  LIBS qel_bridge_core)
