# The skeletal overrides on synthetic big-endian guest memory against the
# demo title's translated skeletal routines.
qel_add_test(qel_skeletal_hooks_tests
  SOURCES hooks/skeletal_options_tests.cpp hooks/skeletal_audit_tests.cpp hooks/skeletal_matrix_tests.cpp
    hooks/skeletal_evaluation_tests.cpp
  LIBS qel_skeletal_hooks qel_renderer_options qelvane_recomp)

if(WIN32)
  # The demo's skeletal road in its window: the audit for 30 seconds and
  # more without mismatches, the native mode's timing lines and scene, and
  # frame 120 the same with the translated routines only.
  add_test(NAME qelvane_window_audits_the_skeletal_road
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/smoke/window_skeletal_audit.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:qelvane> Z:${CMAKE_BINARY_DIR}/game ${CMAKE_CURRENT_BINARY_DIR}/smoke/window_skeletal_audit)
  set_tests_properties(qelvane_window_audits_the_skeletal_road PROPERTIES TIMEOUT 900)
  # The same frame from the Direct3D 12 scene back end either way.
  qel_add_program_script(qelvane_reads_back_the_same_frame_with_and_without_native_skeletal
    read_back_skeletal_on_and_off 840)
endif()
