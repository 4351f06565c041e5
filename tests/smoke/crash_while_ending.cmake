# Runs a copy of qelvane.exe with --qel_crash_test=5: a thread faults and,
# while its dump is written, the program ends as after a run. The failure's
# line is in the log before the dump, and no dump helper of this run is
# left once the program has ended (it ends with its target, its job or its
# limit, whatever its writer is blocked in).
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/bin" "${WORK_DIR}/user")
file(COPY "${PROGRAM}" DESTINATION "${WORK_DIR}/bin")
get_filename_component(program_name "${PROGRAM}" NAME)
execute_process(
  COMMAND ${EMULATOR} "${WORK_DIR}/bin/${program_name}" --message_boxes=false
          "--user_data_root=${WORK_DIR_WINDOWS}/user" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_crash_test=5
  RESULT_VARIABLE result
  TIMEOUT 150)
set(log "")
if(EXISTS "${WORK_DIR}/bin/logs/qelvane_001.log")
  file(READ "${WORK_DIR}/bin/logs/qelvane_001.log" log)
endif()
if(NOT result MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the program did not end: '${result}'\n${log}")
endif()
# The program ended while its dump was written: no dump is left, nor a
# cut-off one under its name.
file(GLOB dumps "${WORK_DIR}/bin/logs/*.dmp")
if(dumps)
  message(FATAL_ERROR "a dump was left: ${dumps}\n${log}")
endif()
foreach(expected "qel_crash_test=5: access violation on a thread while the program ends"
                 "crashed: access violation 0xC0000005 " "(write of address 0x0)" "Crash frames: ")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the log lacks '${expected}':\n${log}")
  endif()
endforeach()

# The helper's command line names this run's dump, under this test's folder.
get_filename_component(folder_name "${WORK_DIR}" NAME)
set(left "")
foreach(attempt RANGE 40)
  execute_process(COMMAND ps -eo pid=,etimes=,args= OUTPUT_VARIABLE processes)
  string(REGEX MATCHALL "[^\n]*--qel_minidump_helper[^\n]*${folder_name}[^\n]*" left "${processes}")
  if(NOT left)
    break()
  endif()
  execute_process(COMMAND sleep 1)
endforeach()
if(left)
  # Only this run's leftovers, by their ids.
  foreach(line IN LISTS left)
    string(REGEX MATCH "^ *([0-9]+)" id "${line}")
    execute_process(COMMAND kill -KILL ${CMAKE_MATCH_1})
  endforeach()
  message(FATAL_ERROR "a dump helper outlived the program by 40 s: ${left}\n${log}")
endif()
message(STATUS "the program ended with ${result}; no dump helper is left")
