qel_add_test(qel_d3d12_manifest_tests
  SOURCES
    d3d12/native_d3d12_pipeline_key_tests.cpp
    d3d12/native_pipeline_manifest_tests.cpp
    d3d12/native_d3d12_pipeline_cache_tests.cpp
  LIBS qel_d3d12_manifest)

if(WIN32)
  qel_add_test(qel_d3d12_pipeline_build_tests
    SOURCES d3d12/native_d3d12_pipeline_build_tests.cpp
    LIBS qel_d3d12_pipelines)
  target_link_libraries(qel_d3d12_pipeline_build_tests PRIVATE d3dcompiler)
endif()
