# The Direct3D 11 road's window side on real windows and devices under Wine.
if(WIN32)
  qel_add_test(qel_host_surface_tests
    SOURCES
      d3d11_road/host_surface_test_support.cpp
      d3d11_road/native_d3d11_presenter_tests.cpp
      d3d11_road/native_host_surface_tests.cpp
      d3d11_road/native_shared_d3d11_surface_tests.cpp
    LIBS qel_host_surface)

  # The whole road in the program: the demo title's frames on the "d3d11"
  # scene back end with the debug overlay, in the surface's capture.
  add_test(NAME qelvane_surface_shows_frames_under_the_overlay
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/smoke/surface_frame_and_overlay.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:qelvane> Z:${CMAKE_BINARY_DIR}/game ${CMAKE_CURRENT_BINARY_DIR}/smoke/surface_frame_and_overlay)
  set_tests_properties(qelvane_surface_shows_frames_under_the_overlay PROPERTIES TIMEOUT 400)

  # What tools/run.sh shows by default, in a screenshot of the window: the
  # whole native frame; and the same frame read back from the Direct3D 12
  # road with the program's own defaults.
  add_test(NAME qelvane_window_shows_the_scene
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/smoke/window_shows_the_default_frame.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:qelvane> Z:${CMAKE_BINARY_DIR}/game ${CMAKE_CURRENT_BINARY_DIR}/smoke/window_shows_the_scene)
  set_tests_properties(qelvane_window_shows_the_scene PROPERTIES TIMEOUT 600)
  # The preset world's scene, then again with the model publications and
  # the render registry: the same scene, frame 120 the same within 1/255.
  add_test(NAME qelvane_window_shows_the_same_scene_with_model_poses
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/smoke/window_shows_the_scene.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:qelvane> Z:${CMAKE_BINARY_DIR}/game
      ${CMAKE_CURRENT_BINARY_DIR}/smoke/window_shows_the_same_scene_with_model_poses)
  set_tests_properties(qelvane_window_shows_the_same_scene_with_model_poses PROPERTIES TIMEOUT 600)
  # The HUD at a wide render size, in a screenshot of the window.
  add_test(NAME qelvane_window_shows_the_demo_hud_at_2560
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/smoke/window_shows_the_hud.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:qelvane> Z:${CMAKE_BINARY_DIR}/game ${CMAKE_CURRENT_BINARY_DIR}/smoke/window_shows_the_demo_hud_at_2560)
  set_tests_properties(qelvane_window_shows_the_demo_hud_at_2560 PROPERTIES TIMEOUT 600)
endif()
