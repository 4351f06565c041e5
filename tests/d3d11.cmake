if(WIN32)
  qel_add_test(qel_d3d11_backend_tests
    SOURCES
      d3d11/native_d3d11_test_device.cpp
      d3d11/native_d3d11_backend_tests.cpp
      d3d11/native_d3d11_recorder_tests.cpp
      d3d11/native_d3d11_sharing_tests.cpp
      d3d11/native_render_state_d3d11_tests.cpp
      d3d11/ui_canvas_d3d11_tests.cpp
    LIBS qel_d3d11_backend qel_draw_services)
  target_link_libraries(qel_d3d11_backend_tests PRIVATE qelvane_guest_records)

  # Surfaces, read-backs and immediate streams on one shared device.
  qel_add_test(qel_d3d11_surfaces_tests
    SOURCES
      d3d11/native_d3d11_test_device.cpp
      d3d11/native_d3d11_surface_tests.cpp
    LIBS qel_native_surfaces qel_mesh_shaders)
  target_link_libraries(qel_d3d11_surfaces_tests PRIVATE qelvane_guest_records kuv_core)
endif()
