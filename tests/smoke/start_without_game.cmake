# Starts qelvane.exe with an empty user-data folder: it must log its start,
# the refused option and why the given game folder was not taken, find no
# game, show the first-run setup dialog instead of building the runtime, and
# end with code 0 when its window is closed.
execute_process(
  COMMAND bash ${SCRIPT} ${EMULATOR} ${PROGRAM} ${WORK_DIR} --qel_fps_cap=999 "--qel_game_path=Z:${WORK_DIR}/missing"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  TIMEOUT 150)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the start without a game failed ('${result}'):\n${output}")
endif()
file(READ "${WORK_DIR}/qelvane.log" log)
foreach(expected
    "Option 'qel_fps_cap' refused value '999' from the command line"
    "given by qel_game_path is not taken: it does not exist"
    "QELVANE 0.3.0-beta+7a1c0d2"
    "QELVANE: no game folder found; showing the first-run setup")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "log lacks '${expected}':\n${log}")
  endif()
endforeach()
message(STATUS "qelvane.exe showed the first-run setup without a game and stopped cleanly")
