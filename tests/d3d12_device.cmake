qel_add_test(qel_d3d12_device_plan_tests
  SOURCES d3d12/native_d3d12_device_plan_tests.cpp
  LIBS qel_d3d12_device_plan)

if(WIN32)
  qel_add_test(qel_d3d12_device_tests
    SOURCES d3d12/native_d3d12_device_tests.cpp d3d12/native_d3d12_root_signature_tests.cpp
    LIBS qel_d3d12_device)
endif()
