# The pipeline cache's bookkeeping and the pipeline manifest file: portable,
# built in both presets. The Direct3D 12 pipeline creation is Windows-only.
add_library(qel_d3d12_manifest STATIC
  native_graphics/backend/d3d12/native_d3d12_pipeline_cache.cpp
  native_graphics/backend/d3d12/native_d3d12_pipeline_cache_key.cpp
  native_graphics/backend/d3d12/native_pipeline_manifest.cpp)
if(WIN32)
  target_sources(qel_d3d12_manifest PRIVATE native_graphics/backend/d3d12/native_d3d12_pipeline_cache_priority_win.cpp)
else()
  target_sources(qel_d3d12_manifest PRIVATE native_graphics/backend/d3d12/native_d3d12_pipeline_cache_priority_posix.cpp)
endif()
target_include_directories(qel_d3d12_manifest PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_d3d12_manifest PUBLIC qel_cache qel_backend_interface qel_build_flags)

if(WIN32)
  add_library(qel_d3d12_pipelines STATIC
    native_graphics/backend/d3d12/native_d3d12_pipeline_cache_d3d12.cpp)
  target_include_directories(qel_d3d12_pipelines PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_d3d12_pipelines PUBLIC qel_d3d12_manifest qel_resources qel_d3d12_common d3d12 dxguid)
endif()
