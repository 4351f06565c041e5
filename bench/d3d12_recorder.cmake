# Draw recording through the device recorder against the same commands
# written directly (run by hand under Wine).
if(WIN32)
  qel_add_benchmark(qel_d3d12_recorder_bench
    SOURCES d3d12_recorder_bench.cpp
    LIBS qel_d3d12_recorder)
  target_include_directories(qel_d3d12_recorder_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(qel_d3d12_recorder_bench PRIVATE d3dcompiler)
endif()
