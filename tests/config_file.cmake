qel_add_test(qel_config_file_tests
  SOURCES setup/write_config_file_tests.cpp setup/settings_save_tests.cpp
  LIBS qel_config_file)
