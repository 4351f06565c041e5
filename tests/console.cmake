# The developer console: its service natively; its window under Wine.
qel_add_test(qel_console_tests
  SOURCES console/console_service_tests.cpp
  LIBS qel_console)

if(WIN32)
  qel_add_test(qel_console_ui_tests
    SOURCES console/console_dialog_tests.cpp
    LIBS qel_console_ui)
endif()
