# The skeletal overrides on synthetic big-endian guest memory against the
# demo title's translated skeletal routines.
qel_add_test(qel_skeletal_hooks_tests
  SOURCES hooks/skeletal_options_tests.cpp hooks/skeletal_audit_tests.cpp hooks/skeletal_matrix_tests.cpp
    hooks/skeletal_evaluation_tests.cpp
  LIBS qel_skeletal_hooks qel_renderer_options qelvane_recomp)
