# The full frame's models: the frame plan, the pass camera, the bone worlds,
# the passes' base draw state.
qel_add_test(qel_native_passes_tests
  SOURCES passes/native_frame_plan_tests.cpp passes/native_pass_camera_tests.cpp
    passes/native_transparent_items_tests.cpp
    passes/native_model_frame_caches_tests.cpp passes/native_full_frame_model_rows_tests.cpp
    passes/native_full_frame_pass_state_tests.cpp passes/native_full_frame_model_frame_tests.cpp
  LIBS qel_native_passes)
# (the bridge core comes whole through the motion vectors' helpers)

# The GPU pass timings' driver over a fake back end with timestamps.
qel_add_test(qel_gpu_pass_scopes_tests
  SOURCES passes/native_gpu_pass_scopes_tests.cpp
  LIBS qel_gpu_pass_scopes)

if(WIN32)
  # The native full frame's host, asked for, against the preset without it.
  qel_add_program_script(qelvane_draws_the_native_full_frame run_demo_native_full_frame 540)
  qel_add_program_script(qelvane_draws_the_demo_guest_post_chain run_demo_guest_post_chain 900)
  # The native chain against the title's own over one scene on both
  # renderers, and the tone pass held on repeated scenes.
  qel_add_program_script(qelvane_draws_the_post_chain_alike_on_both_renderers run_demo_post_chain_pixels 600)
  # The sky pass draws the demo's live sky model natively over 600 frames.
  qel_add_program_script(qelvane_draws_the_sky_model_natively run_demo_sky_model 720)
  # The models, effects and transparent passes over 1,200 frames.
  qel_add_program_script(qelvane_runs_the_full_frame_view_passes run_demo_full_frame_passes 900)
  qel_add_program_script(qelvane_runs_the_models_frame_with_and_without_reuse run_demo_models_frame 1200)
  # The same on the Direct3D 11 road, in screenshots of the window.
  add_test(NAME qelvane_window_shows_the_models_frame
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/smoke/window_shows_the_models_frame.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:qelvane> Z:${CMAKE_BINARY_DIR}/game ${CMAKE_CURRENT_BINARY_DIR}/smoke/window_shows_the_models_frame)
  set_tests_properties(qelvane_window_shows_the_models_frame PROPERTIES TIMEOUT 600)
  # The view passes' 1,200 frames in the window: a screenshot at frame 600.
  add_test(NAME qelvane_window_shows_the_full_frame_passes
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/smoke/window_full_frame_passes.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:qelvane> Z:${CMAKE_BINARY_DIR}/game ${CMAKE_CURRENT_BINARY_DIR}/smoke/window_full_frame_passes)
  set_tests_properties(qelvane_window_shows_the_full_frame_passes PROPERTIES TIMEOUT 900)
  # The sky pass's sky in a screenshot of the window over 600 frames.
  add_test(NAME qelvane_window_shows_the_sky
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/smoke/window_shows_the_sky.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:qelvane> Z:${CMAKE_BINARY_DIR}/game ${CMAKE_CURRENT_BINARY_DIR}/smoke/window_shows_the_sky)
  set_tests_properties(qelvane_window_shows_the_sky PROPERTIES TIMEOUT 900)

  # The demo's effects through the map-effect walk, its census and the
  # counter guards, with the full frame and then unlocked on the guest path.
  qel_add_program_script(qelvane_walks_the_demo_effects run_demo_effects 900)

  # The motion vectors and their history-mask view over 1,200 frames.
  qel_add_program_script(qelvane_records_the_full_frame_motion_vectors run_demo_motion_vectors 900)

  # The demo's final bloom drawn natively through the immediate draw.
  qel_add_program_script(qelvane_draws_the_demo_bloom_natively run_demo_native_bloom 300)
endif()

# The shadow render in the program: frames 300 and 600 of the demo drawn a
# second time through the guest route, their files, on both roads.
if(WIN32)
  add_test(NAME qelvane_writes_the_shadow_render_frames
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/smoke/shadow_render_frames.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:qelvane> Z:${CMAKE_BINARY_DIR}/game ${CMAKE_CURRENT_BINARY_DIR}/smoke/shadow_render_frames)
  set_tests_properties(qelvane_writes_the_shadow_render_frames PROPERTIES TIMEOUT 600)
endif()

# The full frame's static world pass over a fake environment.
qel_add_test(qel_full_frame_static_world_tests
  SOURCES passes/native_full_frame_static_world_pass_tests.cpp
          passes/native_full_frame_static_world_instances_tests.cpp
  LIBS qel_full_frame_static_world)
target_link_libraries(qel_full_frame_static_world_tests PRIVATE qelvane_guest_records)

# The full frame's effects and transparent passes over guest memory and a
# fake environment.
qel_add_test(qel_full_frame_effect_passes_tests
  SOURCES passes/native_full_frame_effect_passes_tests.cpp passes/native_full_frame_models_pass_tests.cpp
  LIBS qel_full_frame_effect_passes qelvane_recomp)
target_link_libraries(qel_full_frame_effect_passes_tests PRIVATE qelvane_guest_records)

# The models frame's visibility test, gathering, rows and object constants.
qel_add_test(qel_native_models_frame_tests
  SOURCES passes/native_model_visibility_tests.cpp passes/native_model_gather_tests.cpp
    passes/native_model_rows_constants_tests.cpp passes/native_model_build_tests.cpp
    passes/native_model_recording_tests.cpp
  LIBS qel_native_model_batches)

# The models frame's batches.
qel_add_test(qel_native_model_batches_tests
  SOURCES passes/native_model_batches_tests.cpp
  LIBS qel_native_model_batches)
