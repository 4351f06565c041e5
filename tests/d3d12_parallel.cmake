# The draw-packet recorder over the real device recorders, as
# CreateNativeD3D12Backend builds it with geometry workers (under Wine on
# Linux).
if(WIN32)
  qel_add_test(qel_d3d12_parallel_tests
    SOURCES d3d12/native_d3d12_parallel_recorder_tests.cpp
    LIBS qel_d3d12_backend_entry)
  target_link_libraries(qel_d3d12_parallel_tests PRIVATE d3dcompiler)
endif()
