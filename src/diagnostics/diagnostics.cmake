# Log file numbering, crash texts and the start-up report's lines: portable,
# built in both presets. The handlers, the dump writer and the machine
# queries are Windows code and belong to the application library.
add_library(qel_diagnostics_core STATIC
  diagnostics/crash_text.cpp
  diagnostics/diagnostic_paths.cpp
  diagnostics/log_folder.cpp
  diagnostics/startup_report.cpp)
target_include_directories(qel_diagnostics_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_diagnostics_core PUBLIC qel_header_libs qel_build_flags)

if(WIN32)
  # The reader of foreign exception records, apart for its tests.
  add_library(qel_diagnostics_win STATIC diagnostics/cxx_exception_text_win.cpp)
  target_link_libraries(qel_diagnostics_win PUBLIC qel_diagnostics_core)
endif()
