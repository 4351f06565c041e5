# Key handling: binding capture, key routing, the runtime console's binding.
qel_add_test(qel_keys_tests
  SOURCES keys/binding_capture_tests.cpp keys/key_routing_tests.cpp keys/program_bindings_tests.cpp
    keys/key_list_text_tests.cpp
  LIBS qel_keys)

if(WIN32)
  # The key handling in the program: the console's key, Escape and quit.
  add_test(NAME qelvane_console_and_escape_keys
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/keys/console_and_escape.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:qelvane> Z:${CMAKE_BINARY_DIR}/game ${CMAKE_CURRENT_BINARY_DIR}/keys/console_and_escape)
  # In a display of its own (its seat): on a display the other Wine tests
  # shared, a present held the UI thread for seconds and the keys sent
  # meanwhile were lost.
  set_tests_properties(qelvane_console_and_escape_keys PROPERTIES TIMEOUT 240)
endif()
