# The coverage census: tracker, tables and the final report.
qel_add_test(qel_coverage_census_tests
  SOURCES coverage_census/native_coverage_census_tests.cpp
  LIBS qel_coverage_census)

if(WIN32)
  qel_add_program_script(qelvane_counts_the_demo_frames_in_the_census run_demo_census 180)
  # The frame output's indexed frames, its captures and the A/B alternation
  # over them.
  qel_add_program_script(qelvane_captures_the_indexed_output_frames run_demo_output_captures 300)
  # Scene sample counts that are refused: the frames go on without a scene.
  qel_add_program_script(qelvane_goes_on_after_a_refused_full_scene run_demo_refused_scene 400)
endif()

# The full-frame passes' declines and notes.
qel_add_test(qel_full_frame_declines_tests
  SOURCES coverage_census/native_full_frame_declines_tests.cpp
  LIBS qel_full_frame_declines)
