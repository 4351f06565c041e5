# Runs qelvane.exe on the demo title for 3,400 frames with the mesh-watch
# audit on. The demo's indexed draws (the view's two meshes and the frame's
# own mesh, each over model buffers in guest physical memory) begin the
# audit's shadow check of their vertex and index ranges and observe the
# bytes they used; the indexed draw logs the audit's counters every 10,000th
# request. At the 10,000th: checked and stable draws, no reset, exclusion
# or foreign observation, and the demo's rewrites of its vertices (the
# frame mesh's at frame 300, the view's every 64th view) found, as
# invalidated when the watches reported them or missed when they did not;
# exit code 0.
include(${CMAKE_CURRENT_LIST_DIR}/log_order.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}" --qel_demo_frames=3400
          --qel_native_mesh_watch_audit=true
  RESULT_VARIABLE result
  # 3,400 frames took 290 s beside the other program tests; a slower
  # machine must not end them early.
  TIMEOUT 900)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
expect_log_lines_in_order(log
    "QELVANE: mesh-watch audit on: watching 131072 physical pages of guest memory"
    "Native mesh watch audit: checked=")
string(REGEX MATCH
  "Native mesh watch audit: checked=([0-9]+), unsupported=0, stable=([0-9]+), invalidated=([0-9]+), missed=([0-9]+), resets=0, excluded=0, foreign=0 "
  line "${log}")
if(NOT line)
  message(FATAL_ERROR "the indexed draws' audit line has other counters:\n${log}")
endif()
math(EXPR changes "${CMAKE_MATCH_3} + ${CMAKE_MATCH_4}")
if(CMAKE_MATCH_1 LESS 1000 OR CMAKE_MATCH_2 LESS 1000 OR changes LESS 1)
  message(FATAL_ERROR "expected checked, stable draws and the rewrites found, got: ${line}")
endif()
message(STATUS "${line}")
