# Starts qelvane.exe on a game folder whose default.xex is not a loadable
# image: the load is refused in words and with its status, the fatal
# start-up message names the folder, the exit code is 1 and the error report
# is written beside the log, without a memory dump. With SOURCE_IMAGE
# the image is that file cut to CUT_NUMERATOR/4 of its size.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/game")
if(SOURCE_IMAGE)
  file(SIZE "${SOURCE_IMAGE}" whole)
  math(EXPR cut "${whole} * ${CUT_NUMERATOR} / 4")
  execute_process(COMMAND head -c ${cut} "${SOURCE_IMAGE}" OUTPUT_FILE "${WORK_DIR}/game/default.xex"
                  RESULT_VARIABLE copied)
  if(NOT copied EQUAL 0)
    message(FATAL_ERROR "could not cut ${SOURCE_IMAGE}")
  endif()
else()
  file(WRITE "${WORK_DIR}/game/default.xex" "${IMAGE_TEXT}")
endif()
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log"
  RESULT_VARIABLE result
  TIMEOUT 120)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 1)
  message(FATAL_ERROR "expected exit code 1, got '${result}'\n${log}")
endif()
foreach(expected "Failed to load XEX (game:\\default.xex): ${EXPECTED_REASON}" " (C000007B)"
                 "QELVANE could not start: The game could not be started from:")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "log lacks '${expected}':\n${log}")
  endif()
endforeach()
# The fatal error leaves its report beside the log.
if(NOT EXISTS "${WORK_DIR}/qelvane_error.txt")
  message(FATAL_ERROR "a refused image left no qelvane_error.txt")
endif()
file(READ "${WORK_DIR}/qelvane_error.txt" report)
string(FIND "${report}" "QELVANE could not start: The game could not be started from:" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the error report lacks the message:\n${report}")
endif()
file(GLOB dumps "${WORK_DIR}/*.dmp")
if(dumps)
  message(FATAL_ERROR "a game that does not start wrote a memory dump: ${dumps}")
endif()
message(STATUS "a refused image stops the start with its message")
