qel_add_test(qel_setup_flow_tests
  SOURCES setup/setup_flow_tests.cpp
  LIBS qel_setup_flow qel_app_core)

if(WIN32)
  qel_add_test(qel_setup_dialog_tests
    SOURCES setup/setup_dialog_tests.cpp
    LIBS qel_setup_dialog qel_app_core)

  # The first-run setup in the program: the dialog on screen, and a game
  # extracted from a disc image that the next start runs.
  add_test(NAME qelvane_shows_the_setup_dialog_without_game
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/smoke/setup_dialog_window.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:qelvane> ${CMAKE_CURRENT_BINARY_DIR}/smoke/setup_dialog_window --screenshot)

  add_executable(qel_extract_demo_image setup/extract_demo_image.cpp)
  qel_link_whole_archives(qel_extract_demo_image qel_setup_flow qel_app_core)
  target_include_directories(qel_extract_demo_image PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/generated/default)
  target_link_libraries(qel_extract_demo_image PRIVATE qel_build_flags)
  set(_extracted_dir ${CMAKE_CURRENT_BINARY_DIR}/smoke/run_extracted_demo)
  add_test(NAME qelvane_runs_a_demo_extracted_from_a_disc_image
    COMMAND ${CMAKE_COMMAND}
      -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
      -DPROGRAM=$<TARGET_FILE:qelvane>
      -DEXTRACTOR=$<TARGET_FILE:qel_extract_demo_image>
      -DDEMO_DIR_WINDOWS=Z:${CMAKE_BINARY_DIR}/game
      -DWORK_DIR=${_extracted_dir}
      -DWORK_DIR_WINDOWS=Z:${_extracted_dir}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/smoke/run_extracted_demo.cmake)

  set_tests_properties(qelvane_shows_the_setup_dialog_without_game qelvane_runs_a_demo_extracted_from_a_disc_image
    PROPERTIES TIMEOUT 180)
endif()
