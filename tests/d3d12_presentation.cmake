qel_add_test(qel_present_slot_waiter_tests
  SOURCES d3d12/native_present_slot_waiter_tests.cpp
  LIBS qel_present_slot_waiter)

if(WIN32)
  qel_add_test(qel_d3d12_presentation_tests
    SOURCES d3d12/native_d3d12_presentation_tests.cpp d3d12/native_d3d12_sharing_tests.cpp
    LIBS qel_d3d12_backend)
endif()
