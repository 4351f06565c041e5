# The runtime's UI layer: key names and binds, the window base, the
# immediate-drawer contract and the input system natively; the SDL window,
# the ImGui drawer, gamepads and audio in the Windows build, under Wine.
qel_add_test(kuv_binds_tests
  SOURCES binds_tests.cpp
  LIBS kuv_core)

qel_add_test(kuv_ui_core_tests
  SOURCES window_tests.cpp immediate_drawer_tests.cpp input_system_tests.cpp
  LIBS kuv_core)

if(WIN32)
  qel_add_test(kuv_ui_tests
    SOURCES ui_tests.cpp
    LIBS kuv_ui_sdl)
  target_include_directories(kuv_ui_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../runtime/src/ui)
endif()

if(WIN32)
  # The application base's option callbacks on a real window.
  qel_add_test(kuv_app_fullscreen_tests
    SOURCES kuv_app_fullscreen_tests.cpp
    LIBS qel_app)
endif()
