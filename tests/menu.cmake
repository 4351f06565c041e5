qel_add_test(qel_menu_tests
  SOURCES menu/menu_input_gate_tests.cpp menu/audio_engine_pauser_tests.cpp menu/menu_pause_tests.cpp
  LIBS qel_menu)
