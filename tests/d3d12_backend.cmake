qel_add_test(qel_d3d12_state_tracking_tests
  SOURCES d3d12/native_d3d12_state_tracking_tests.cpp
  LIBS qel_d3d12_state_tracking)

if(WIN32)
  qel_add_test(qel_d3d12_backend_tests
    SOURCES d3d12/native_d3d12_backend_tests.cpp d3d12/native_d3d12_resources_tests.cpp
      d3d12/native_d3d12_frame_cycle_tests.cpp d3d12/native_d3d12_backend_pipeline_tests.cpp
    LIBS qel_d3d12_backend)
  target_link_libraries(qel_d3d12_backend_tests PRIVATE d3dcompiler)
endif()

if(WIN32)
  qel_add_test(qel_d3d12_backend_entry_tests
    SOURCES d3d12/native_d3d12_backend_entry_tests.cpp d3d12/full_scene_d3d12_tests.cpp
    LIBS qel_d3d12_backend_entry)
  target_link_libraries(qel_d3d12_backend_entry_tests PRIVATE qelvane_guest_records qel_full_scene)
  target_link_libraries(qel_d3d12_backend_entry_tests PRIVATE psapi)
endif()
