# The scripted pad: its schedule text, the driver on a fake clock and tick
# counter, and its place in the input system.
qel_add_test(qel_scripted_input_tests
  SOURCES scripted_input/scripted_input_tests.cpp
  LIBS qel_scripted_input)
