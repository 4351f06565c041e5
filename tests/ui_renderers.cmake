# The UI overlay's immediate drawer and renderer: protocol, bounds and the
# recorded commands against a recording back end (portable), and drawing
# into a real Direct3D 12 target under Wine.
qel_add_test(qel_ui_renderers_core_tests
  SOURCES ui_renderers/native_backend_immediate_drawer_tests.cpp ui_renderers/native_ui_renderer_tests.cpp
  LIBS qel_ui_renderers_core qel_draw_list_tap)

if(WIN32)
  qel_add_test(qel_ui_renderers_d3d12_tests
    SOURCES ui_renderers/native_backend_ui_d3d12_tests.cpp
    LIBS qel_ui_renderers qel_d3d12_backend_entry)
  target_link_libraries(qel_ui_renderers_d3d12_tests PRIVATE kuv_ui_sdl d3dcompiler)
endif()
