qel_add_test(qel_settings_core_tests
  SOURCES settings/pending_settings_tests.cpp settings/settings_frame_rules_tests.cpp
    settings/relaunch_arguments_tests.cpp settings/window_placement_tests.cpp
  LIBS qel_settings_core)

if(WIN32)
  qel_add_test(qel_settings_dialog_tests
    SOURCES settings/settings_dialog_tests.cpp settings/settings_widgets_tests.cpp
    LIBS qel_settings)
endif()
