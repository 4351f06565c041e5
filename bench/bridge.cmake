qel_add_benchmark(guest_reader_bench
  SOURCES guest_reader_bench.cpp
  LIBS qel_bridge)
