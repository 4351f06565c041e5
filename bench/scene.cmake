# Publication of the retained scene and recording of its snapshots.
qel_add_benchmark(scene_publication_bench
  SOURCES scene_publication_bench.cpp
  LIBS qel_native_scene)
target_link_libraries(scene_publication_bench PRIVATE qelvane_guest_records)
target_include_directories(scene_publication_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
