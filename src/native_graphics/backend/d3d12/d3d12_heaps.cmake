# Ring, descriptor-slot, sampler-table and buffer-pool bookkeeping: portable,
# so it is tested natively too.
add_library(qel_d3d12_bookkeeping STATIC
  native_graphics/backend/d3d12/native_d3d12_upload_ring.cpp
  native_graphics/backend/d3d12/native_descriptor_slots.cpp
  native_graphics/backend/d3d12/native_descriptor_slice_ring.cpp
  native_graphics/backend/d3d12/native_sampler_table_lru.cpp
  native_graphics/backend/d3d12/native_buffer_pool_ledger.cpp)
target_include_directories(qel_d3d12_bookkeeping PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_d3d12_bookkeeping PUBLIC qel_build_flags qel_header_libs)

# Direct3D 12 heaps built over that bookkeeping.
if(WIN32)
  add_library(qel_d3d12_heaps STATIC
    native_graphics/backend/d3d12/native_d3d12_descriptors.cpp
    native_graphics/backend/d3d12/native_d3d12_sampler_cache.cpp
    native_graphics/backend/d3d12/native_d3d12_buffer_pool.cpp)
  target_include_directories(qel_d3d12_heaps PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_d3d12_heaps PUBLIC qel_d3d12_bookkeeping qel_d3d12_common)
endif()
