qel_add_test(qel_setup_tests
  SOURCES
    setup/disc_entry_name_tests.cpp
    setup/disc_file_table_tests.cpp
    setup/disc_image_extractor_tests.cpp
    setup/extraction_staging_tests.cpp
    setup/xex_title_id_tests.cpp
  LIBS qel_setup)
