qel_add_test(qel_native_bridge_tests
  SOURCES
    native_bridge/native_bridge_tests.cpp
    native_bridge/native_bridge_startup_tests.cpp
    native_bridge/native_scene_backend_tests.cpp
    native_bridge/native_bridge_resources_tests.cpp
  LIBS qel_native_bridge)
target_link_libraries(qel_native_bridge_tests PRIVATE qelvane_guest_records)

if(WIN32)
  qel_add_test(qel_native_bridge_d3d12_tests
    SOURCES native_bridge/native_bridge_d3d12_tests.cpp
    LIBS qel_native_bridge_d3d12)
endif()
