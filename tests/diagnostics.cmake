qel_add_test(qel_diagnostics_tests
  SOURCES diagnostics/crash_text_tests.cpp diagnostics/diagnostic_paths_tests.cpp
    diagnostics/log_folder_tests.cpp diagnostics/startup_report_tests.cpp
  LIBS qel_diagnostics_core)

if(WIN32)
  qel_add_test(qel_diagnostics_win_tests
    SOURCES diagnostics/cxx_exception_text_win_tests.cpp
    LIBS qel_diagnostics_win)
  qel_add_test(qel_minidump_helper_win_tests
    SOURCES diagnostics/minidump_helper_win_tests.cpp
    LIBS qel_minidump_writer_win)
endif()

# The shadow frame's draws files, frame line and capture controls.
qel_add_test(qel_shadow_draws_tests
  SOURCES diagnostics/native_shadow_draws_tests.cpp
  LIBS qel_shadow_draws)
