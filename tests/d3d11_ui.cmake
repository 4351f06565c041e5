# The UI overlay drawn with Direct3D 11: the drawer's and the renderer's
# checks that differ from the back-end road, and drawing into a real target
# (textures sampled, the ImGui layer's dialog) under Wine.
if(WIN32)
  qel_add_test(qel_d3d11_ui_tests
    SOURCES
      d3d11_road/native_ui_renderer_d3d11_test_support.cpp
      d3d11_road/native_immediate_drawer_tests.cpp
      d3d11_road/native_ui_renderer_d3d11_tests.cpp
    LIBS qel_d3d11_ui)
  target_link_libraries(qel_d3d11_ui_tests PRIVATE kuv_ui_sdl)
endif()
