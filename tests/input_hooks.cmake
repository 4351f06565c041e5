# The controller side of input: the remap record, dead zones and chords
# (pure), and the controller, manual-reload and trace overrides through the
# guest function table on synthetic big-endian records.
qel_add_test(qel_pad_input_tests
  SOURCES input_hooks/pad_remap_tests.cpp
  LIBS qel_pad_input)
qel_add_test(qel_input_hooks_tests
  SOURCES input_hooks/controller_hooks_tests.cpp input_hooks/manual_reload_tests.cpp
    input_hooks/guest_call_traces_tests.cpp
  LIBS qel_input_hooks)
target_link_libraries(qel_input_hooks_tests PRIVATE qelvane_guest_records)
