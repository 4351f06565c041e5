qel_add_benchmark(qel_draw_packet_flush_bench
  SOURCES draw_packet_flush_bench.cpp
  LIBS qel_draw_packets)
