# The parallel flush of draw packets over geometry workers against the serial
# flush of the same packets, on the real device recorders (run by hand under
# Wine).
if(WIN32)
  qel_add_benchmark(qel_d3d12_parallel_flush_bench
    SOURCES d3d12_parallel_flush_bench.cpp
    LIBS qel_d3d12_backend_entry)
  target_include_directories(qel_d3d12_parallel_flush_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(qel_d3d12_parallel_flush_bench PRIVATE d3dcompiler)
endif()
