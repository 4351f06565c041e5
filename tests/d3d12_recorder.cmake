# The Direct3D 12 device recorder on the real device (under Wine on Linux).
if(WIN32)
  qel_add_test(qel_d3d12_recorder_tests
    SOURCES d3d12/native_d3d12_recorder_tests.cpp d3d12/ui_canvas_d3d12_tests.cpp
    LIBS qel_d3d12_recorder qel_draw_services)
  target_link_libraries(qel_d3d12_recorder_tests PRIVATE d3dcompiler qelvane_guest_records)
endif()
