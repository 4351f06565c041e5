# The worker pool against inline jobs.
qel_add_benchmark(worker_pool_bench
  SOURCES worker_pool_bench.cpp
  LIBS qel_resources)
