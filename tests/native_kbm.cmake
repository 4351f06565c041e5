# Keyboard and mouse: the state, the binding model, the merge into the guest
# input device and the aim on synthetic big-endian records; the driver on a
# pretend window.
qel_add_test(qel_native_kbm_tests
  SOURCES native_kbm/kbm_bindings_tests.cpp native_kbm/kbm_merge_tests.cpp native_kbm/kbm_aim_tests.cpp
  LIBS qel_native_kbm)
qel_add_test(qel_native_kbm_driver_tests
  SOURCES native_kbm/native_kbm_driver_tests.cpp
  LIBS qel_native_kbm_driver)
