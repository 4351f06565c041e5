# The Direct3D 11 road's window side on real windows and devices under Wine.
if(WIN32)
  qel_add_test(qel_host_surface_tests
    SOURCES
      d3d11_road/host_surface_test_support.cpp
      d3d11_road/native_d3d11_presenter_tests.cpp
      d3d11_road/native_host_surface_tests.cpp
      d3d11_road/native_shared_d3d11_surface_tests.cpp
    LIBS qel_host_surface)
endif()
