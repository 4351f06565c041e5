# Starts qelvane.exe with an empty user-data folder: it must log its start,
# find no game, say so with the fatal start-up texts and exit with code 1,
# showing no dialog.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" --qel_fps_cap=999
  RESULT_VARIABLE result
  TIMEOUT 120)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 1)
  message(FATAL_ERROR "expected exit code 1, got '${result}'\n${log}")
endif()
foreach(expected
    "Option 'qel_fps_cap' refused value '999' from the command line"
    "QELVANE 0.3.0-beta+7a1c0d2"
    "no game folder found"
    "--game_data_root was not provided."
    "QELVANE could not start: The game could not be started from:")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "log lacks '${expected}':\n${log}")
  endif()
endforeach()
message(STATUS "qelvane.exe stopped cleanly without a game")
