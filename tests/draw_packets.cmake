qel_add_test(qel_draw_packets_tests
  SOURCES
    d3d12/native_draw_packet_capture_tests.cpp
    d3d12/native_draw_packet_flush_tests.cpp
  LIBS qel_draw_packets)
