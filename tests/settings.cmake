qel_add_test(qel_settings_core_tests
  SOURCES settings/setting_requires_restart_tests.cpp settings/setting_value_tests.cpp
  LIBS qel_settings_core)

if(WIN32)
  qel_add_test(qel_settings_dialog_tests
    SOURCES settings/settings_dialog_tests.cpp
    LIBS qel_settings)
endif()
