# The developer console: its service, parser, scripts and built-ins
# natively; its window under Wine.
qel_add_test(qel_console_tests
  SOURCES console/console_parsing_tests.cpp console/console_registry_tests.cpp console/console_service_tests.cpp
    console/console_scripts_tests.cpp console/console_builtins_tests.cpp console/console_game_hold_tests.cpp
  LIBS qel_console)
qel_add_test(qel_console_game_tests
  SOURCES console/console_game_tests.cpp
  LIBS qel_console)

if(WIN32)
  qel_add_test(qel_console_ui_tests
    SOURCES console/console_dialog_tests.cpp
    LIBS qel_console_ui)
endif()
