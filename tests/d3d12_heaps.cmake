qel_add_test(qel_d3d12_bookkeeping_tests
  SOURCES
    d3d12/native_upload_ring_tests.cpp
    d3d12/native_descriptor_bookkeeping_tests.cpp
    d3d12/native_sampler_table_lru_tests.cpp
    d3d12/native_buffer_pool_ledger_tests.cpp
  LIBS qel_d3d12_bookkeeping)

if(WIN32)
  qel_add_test(qel_d3d12_heaps_tests
    SOURCES
      d3d12/native_d3d12_descriptors_tests.cpp
      d3d12/native_d3d12_sampler_cache_tests.cpp
      d3d12/native_d3d12_buffer_pool_tests.cpp
    LIBS qel_d3d12_heaps)
endif()
