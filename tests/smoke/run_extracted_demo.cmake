# Extracts a disc image of the demo title into a fresh user-data folder the
# way the first-run setup does, then starts qelvane.exe on that folder with
# no game path given: it must find the extracted game and run the demo.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${EXTRACTOR} ${DEMO_DIR_WINDOWS} ${WORK_DIR_WINDOWS}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the extraction failed ('${result}'):\n${output}")
endif()
if(NOT EXISTS "${WORK_DIR}/game/default.xex")
  message(FATAL_ERROR "the extraction left no game/default.xex:\n${output}")
endif()
file(REMOVE "${WORK_DIR}/demo.iso")

execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" --qel_demo_frames=90
  RESULT_VARIABLE result
  TIMEOUT 120)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
foreach(expected "QELVANE: game folder ${WORK_DIR_WINDOWS}\\game" "Demo title: frame 60" "Execution complete")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "log lacks '${expected}':\n${log}")
  endif()
endforeach()
string(FIND "${log}" "first-run setup" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the setup dialog was shown although the game was extracted:\n${log}")
endif()
message(STATUS "the extracted demo title ran from the user-data game folder")
