# Runs qelvane.exe on the demo title for 1,100 frames with the mesh-watch
# audit on. The demo's mesh draw reuses a native mesh built from the quad's
# vertices in guest physical memory, so each draw begins the audit's shadow
# check of its vertex and index ranges and observes the bytes it used. The
# index range lies in image memory, which the audit does not support. The
# log shows the counters after the first four draws and the 1,000th: every
# draw after the first compares the vertex range once, unchanged draws are
# stable (the indexed draws' observations count too), and the demo's
# rewrite of the vertices at frame 300 is found once,
# as invalidated when the watches reported it or missed when they did not;
# exit code 0.
include(${CMAKE_CURRENT_LIST_DIR}/log_order.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}" --qel_demo_frames=1100
          --qel_native_mesh_watch_audit=true
  RESULT_VARIABLE result
  TIMEOUT 450)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
set(tail " (shadow only; checked counts begun observations, rejected snapshots not compared)")
# The indexed draws of the scene queue observe their (supported) ranges
# through the same audit, so between the demo mesh's lines the counters
# also move by theirs; only the demo mesh's index range is unsupported,
# which numbers its draws.
expect_log_lines_in_order(log
    "QELVANE: mesh-watch audit on: watching 131072 physical pages of guest memory"
    ", unsupported=1, stable="
    ", unsupported=2, stable="
    ", unsupported=3, stable="
    ", unsupported=4, stable="
    ", unsupported=1000, stable=")
# The demo mesh's first draw: nothing changed or reset before it (the
# view's indexed draws come first, so its checked count is theirs too).
if(NOT log MATCHES "Native mesh watch audit: checked=[0-9]+, unsupported=1, stable=[0-9]+, invalidated=0, missed=0, resets=0, excluded=0, foreign=0 \\(shadow only")
  message(FATAL_ERROR "the demo mesh's first draw's audit line has other counters:\n${log}")
endif()
string(REGEX MATCH
  "checked=([0-9]+), unsupported=1000, stable=([0-9]+), invalidated=([0-9]+), missed=([0-9]+), resets=0, excluded=0, foreign=0 "
  line "${log}")
if(NOT line)
  message(FATAL_ERROR "the 1,000th draw's audit line has other counters:\n${log}")
endif()
set(stable ${CMAKE_MATCH_2})
math(EXPR changes "${CMAKE_MATCH_3} + ${CMAKE_MATCH_4}")
# The view's indexed draws observe buffers the demo also rewrites (a vertex
# every 64th view), and one such rewrite can fall between an observation and
# its draw: at most one change beside the demo mesh's own.
if(changes LESS 1 OR changes GREATER 2 OR stable LESS 998)
  message(FATAL_ERROR "expected the rewrite found (with at most one change of the view's buffers) and at least the demo mesh's 998 unchanged draws stable, got: ${line}")
endif()
message(STATUS "${line}")
