# The coverage census: tracker, tables and the final report.
qel_add_test(qel_coverage_census_tests
  SOURCES coverage_census/native_coverage_census_tests.cpp
  LIBS qel_coverage_census)

if(WIN32)
  set(_census_dir ${CMAKE_CURRENT_BINARY_DIR}/smoke/run_demo_census)
  add_test(NAME qelvane_counts_the_demo_frames_in_the_census
    COMMAND ${CMAKE_COMMAND}
      -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
      -DPROGRAM=$<TARGET_FILE:qelvane>
      -DWORK_DIR=${_census_dir}
      -DWORK_DIR_WINDOWS=Z:${_census_dir}
      -DGAME_DIR_WINDOWS=Z:${CMAKE_BINARY_DIR}/game
      -P ${CMAKE_CURRENT_SOURCE_DIR}/smoke/run_demo_census.cmake)
  set_tests_properties(qelvane_counts_the_demo_frames_in_the_census PROPERTIES TIMEOUT 180)

  # The frame output's indexed frames, its captures and the A/B alternation
  # over them.
  set(_captures_dir ${CMAKE_CURRENT_BINARY_DIR}/smoke/run_demo_output_captures)
  add_test(NAME qelvane_captures_the_indexed_output_frames
    COMMAND ${CMAKE_COMMAND}
      -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
      -DPROGRAM=$<TARGET_FILE:qelvane>
      -DWORK_DIR=${_captures_dir}
      -DWORK_DIR_WINDOWS=Z:${_captures_dir}
      -DGAME_DIR_WINDOWS=Z:${CMAKE_BINARY_DIR}/game
      -P ${CMAKE_CURRENT_SOURCE_DIR}/smoke/run_demo_output_captures.cmake)
  set_tests_properties(qelvane_captures_the_indexed_output_frames PROPERTIES TIMEOUT 300)

  # Scene sample counts that are refused: the frames go on without a scene.
  set(_refused_dir ${CMAKE_CURRENT_BINARY_DIR}/smoke/run_demo_refused_scene)
  add_test(NAME qelvane_goes_on_after_a_refused_full_scene
    COMMAND ${CMAKE_COMMAND}
      -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
      -DPROGRAM=$<TARGET_FILE:qelvane>
      -DWORK_DIR=${_refused_dir}
      -DWORK_DIR_WINDOWS=Z:${_refused_dir}
      -DGAME_DIR_WINDOWS=Z:${CMAKE_BINARY_DIR}/game
      -P ${CMAKE_CURRENT_SOURCE_DIR}/smoke/run_demo_refused_scene.cmake)
  set_tests_properties(qelvane_goes_on_after_a_refused_full_scene PROPERTIES TIMEOUT 400)
endif()
