qel_add_benchmark(mesh_cache_bench
  SOURCES mesh_cache_bench.cpp
  LIBS qel_meshes)
target_link_libraries(mesh_cache_bench PRIVATE qelvane_guest_records)
target_include_directories(mesh_cache_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
