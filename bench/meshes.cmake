qel_add_benchmark(mesh_cache_bench
  SOURCES mesh_cache_bench.cpp
  LIBS qel_meshes)
target_link_libraries(mesh_cache_bench PRIVATE qelvane_guest_records)
target_include_directories(mesh_cache_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# The indexed draw's geometry step: prepared, guarded and live draws.
qel_add_benchmark(indexed_geometry_bench
  SOURCES indexed_geometry_bench.cpp
  LIBS qel_indexed_geometry)
target_link_libraries(indexed_geometry_bench PRIVATE qelvane_guest_records)
target_include_directories(indexed_geometry_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
