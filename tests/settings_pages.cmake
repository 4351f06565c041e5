qel_add_test(qel_settings_pages_tests
  SOURCES settings/settings_pad_navigator_tests.cpp settings/settings_pad_capture_tests.cpp
    settings/settings_page_choices_tests.cpp settings/settings_binding_editors_tests.cpp
  LIBS qel_settings_pages_core)

if(WIN32)
  # The pad feed into ImGui, XInput's module and the pages drawn headless.
  qel_add_test(qel_settings_pages_win_tests
    SOURCES settings/settings_pad_sources_tests.cpp settings/settings_pages_draw_tests.cpp
      settings/settings_editors_draw_tests.cpp settings/settings_dialog_pads_tests.cpp
    LIBS qel_settings)
  # A real library for the XInput test to put under XInput's name.
  add_library(qel_xinput_decoy SHARED settings/xinput_decoy.cpp)
  set_target_properties(qel_xinput_decoy PROPERTIES PREFIX "")
  add_dependencies(qel_settings_pages_win_tests qel_xinput_decoy)
  target_compile_definitions(qel_settings_pages_win_tests PRIVATE
    QEL_XINPUT_DECOY="$<TARGET_FILE_NAME:qel_xinput_decoy>")
endif()
