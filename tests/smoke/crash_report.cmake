# Runs a copy of qelvane.exe (so that its logs folder is the test's own) on
# the demo title with --qel_crash_test=${CRASH_TEST}: the process ends with
# a non-zero code and leaves qelvane_001_crash.dmp and .txt beside
# qelvane_001.log, the report names the failure, the log the dump.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/bin" "${WORK_DIR}/user")
file(COPY "${PROGRAM}" DESTINATION "${WORK_DIR}/bin")
get_filename_component(program_name "${PROGRAM}" NAME)
execute_process(
  COMMAND ${EMULATOR} "${WORK_DIR}/bin/${program_name}" --message_boxes=false
          "--user_data_root=${WORK_DIR_WINDOWS}/user" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_crash_test=${CRASH_TEST}
  RESULT_VARIABLE result
  TIMEOUT 150)
set(logs "${WORK_DIR}/bin/logs")
set(log "")
if(EXISTS "${logs}/qelvane_001.log")
  file(READ "${logs}/qelvane_001.log" log)
endif()
if(result EQUAL 0 OR NOT result MATCHES "^[0-9]+$")
  message(FATAL_ERROR "expected a non-zero exit code, got '${result}'\n${log}")
endif()
foreach(name qelvane_001_crash.dmp qelvane_001_crash.txt)
  if(NOT EXISTS "${logs}/${name}")
    file(GLOB present "${logs}/*")
    message(FATAL_ERROR "${name} is missing; the logs folder holds: ${present}\n${log}")
  endif()
endforeach()
file(READ "${logs}/qelvane_001_crash.dmp" signature LIMIT 4 HEX)
# "MDMP"
if(NOT signature STREQUAL "4d444d50")
  message(FATAL_ERROR "the dump starts with '${signature}', not MDMP")
endif()
# file(READ) drops carriage returns: every line end is CR LF when the file
# is larger than the text by one byte per line.
file(READ "${logs}/qelvane_001_crash.txt" report)
file(SIZE "${logs}/qelvane_001_crash.txt" report_size)
string(LENGTH "${report}" report_length)
string(REGEX MATCHALL "\n" line_ends "${report}")
list(LENGTH line_ends line_count)
math(EXPR carriage_returns "${report_size} - ${report_length}")
if(NOT carriage_returns EQUAL line_count OR line_count LESS 6)
  message(FATAL_ERROR "the report's ${line_count} lines do not all end in CR LF:\n${report}")
endif()
foreach(expected "crashed: ${EXPECTED_CODE}" "${EXPECTED_DETAIL}" "\nTime: " "\nVersion: " "\nLog: " "qelvane_001.log\n"
                 "\nDump: " "qelvane_001_crash.dmp\n")
  string(FIND "${report}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the report lacks '${expected}':\n${report}")
  endif()
endforeach()
foreach(expected "Crash dump: " "QELVANE has crashed" ", Wine ")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the log lacks '${expected}':\n${log}")
  endif()
endforeach()
message(STATUS "qel_crash_test=${CRASH_TEST} left its dump and report: ${report}")
