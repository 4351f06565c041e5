# Runs the demo title with the native full frame for 1,200 frames: the
# models pass builds a models frame per view (the broken object's state
# word copied each view), the effects and transparent passes run in their
# slots instead of the plan's stand-ins, the console's statistics command
# prints the effect counts, a capture of frame 600 is written (the scene
# onto the output as it is: the demo's post effect off), and the run exits
# 0.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/stats.cfg" "wait 600\nstats\n")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d12 --qel_demo_frames=1200 --qel_demo_capture_frames=600
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache" --qel_native_full_frame=true --qel_native_host=true
          --qel_native_shader_bridge=true "--qel_exec=${WORK_DIR_WINDOWS}/stats.cfg" --qel_demo_post_effect=false
  RESULT_VARIABLE result
  TIMEOUT 840)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
if(NOT EXISTS "${WORK_DIR}/demo-frame-600.bmp")
  message(FATAL_ERROR "frame 600 was not captured:\n${log}")
endif()
if(NOT log MATCHES "Native full frame models: frames=1 empty=0 stale=0 entries=[0-9]+ ")
  message(FATAL_ERROR "the models pass did not build the first view's models frame:\n${log}")
endif()
if(NOT log MATCHES "Native full frame models: frames=1000 empty=0 stale=0 [^\n]* broken_objects=[1-9][0-9]* ")
  message(FATAL_ERROR "the models pass did not reach its thousandth view with the broken object updated:\n${log}")
endif()
# One back end for the whole run and no source changed: the generation
# advanced for the back end once, then only by the forced prune of every
# 256 calm validations (the builder keeps its programs within a generation,
# so the memo's entries are not live), each of the ten pruned entries (the
# programs and the registered models' retained draws) promoted back on its
# next use.
if(NOT log MATCHES "Native full frame models: frames=1000 [^\n]* source_generation=4 source_memo=10 [^\n]* source_advances=4/1/0/3 [^\n]* source_reuses=30 ")
  message(FATAL_ERROR "the models pass's source generation did not hold over the run:\n${log}")
endif()
# Every registered model's pass records build a program, and every draw
# finds its geometry: twelve items are drawn (the hidden entry is not
# gathered, the far one is culled beyond its draw distance, and the passing
# tree stands behind the camera; the dummy adds its three sphere parts, the
# person its weapon), two of them sorted (frame 1000 is no 120th frame, so
# the blended tree keys in a normal bucket).
if(NOT log MATCHES "Native full frame models: frames=1000 [^\n]* entries=11 opaque=10 transparent=2 culled=1/1/0 [^\n]* items=12 drawn=12 [^\n]* providers=[0-9]+/[0-9]+ [^\n]* missing=0/0 failed=0 ")
  message(FATAL_ERROR "a registered model's pass record built no program:\n${log}")
endif()
if(log MATCHES "Native full frame pass unimplemented: (models|effects|transparent)")
  message(FATAL_ERROR "a view pass was left to the plan's stand-in:\n${log}")
endif()
if(log MATCHES "Native full frame (models|effects|transparent) declined")
  message(FATAL_ERROR "a view pass declined:\n${log}")
endif()
if(NOT log MATCHES "effects \\(last native frame\\): [0-9]+ effect objects walked, [0-9]+ filed for drawing, [0-9]+ immediate draws")
  message(FATAL_ERROR "the statistics command printed no effect counts:\n${log}")
endif()
# The effects pass draws the demo's immediate quad list and files the
# quad list at priority 300 and the segment list at 400, which the
# transparent pass draws in bucket order; the clBombAmmo01 object is left
# to the models pass.
set(effects_line "Native full frame effects: frames=1 manager=0x82090000 visited=8 culled=0 hidden=1 immediate=1 drawn=1 filed=2 undrawn_keys=2 unsupported=2 failed=0 \\(total 0\\) absent=0 ")
if(NOT log MATCHES "${effects_line}" OR NOT log MATCHES "Native full frame effects: frames=1000 [^\n]* immediate=1 drawn=1 filed=2 ")
  message(FATAL_ERROR "the effects pass did not draw the demo's effects:\n${log}")
endif()
if(NOT log MATCHES "Native full frame effects: unsupported class clBombAmmo01 \\(slot 4 0x821152d0, no effect builder; drawn by the models pass\\)")
  message(FATAL_ERROR "the effects pass did not report the clBombAmmo01 object:\n${log}")
endif()
# The filed effects merged with the sorted and the blended tree's batches.
if(NOT log MATCHES "Native full frame transparent: frames=1 model_batches=(2) effect_items=2 map_effect_items=0 merged_items=([0-9]+) effect_draws=3 effect_declined=0 ")
  message(FATAL_ERROR "the transparent pass did not draw the filed effects:\n${log}")
endif()
math(EXPR merged "${CMAKE_MATCH_1} + 2")
if(NOT CMAKE_MATCH_2 EQUAL merged)
  message(FATAL_ERROR "the transparent pass merged ${CMAKE_MATCH_2} items of ${CMAKE_MATCH_1} model batches and 2 effects")
endif()
if(NOT log MATCHES "effects \\(last native frame\\): 8 effect objects walked, 2 filed for drawing, 1 immediate draws")
  message(FATAL_ERROR "the statistics command did not print the effects pass's counts:\n${log}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/demo_effect_pixels.cmake)
expect_demo_effects("${WORK_DIR}/demo-frame-600.bmp" "frame 600")
# The same picture with the effects recorded in one hold.
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/one_hold.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d12 --qel_demo_frames=240 --qel_demo_capture_frames=200
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache" --qel_native_full_frame=true --qel_native_host=true
          --qel_native_shader_bridge=true --qel_native_effect_lock_slice_us=0 --qel_demo_post_effect=false
  RESULT_VARIABLE result
  TIMEOUT 300)
file(READ "${WORK_DIR}/one_hold.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "one hold: expected exit code 0, got '${result}'\n${log}")
endif()
if(NOT log MATCHES "${effects_line}")
  message(FATAL_ERROR "one hold: the effects pass did not draw the demo's effects:\n${log}")
endif()
expect_demo_effects("${WORK_DIR}/demo-frame-200.bmp" "one hold")
message(STATUS "the full frame's models, effects and transparent passes ran over 1,200 frames")
