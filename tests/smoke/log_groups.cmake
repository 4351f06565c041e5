# Starts a copy of qelvane.exe eleven times on a refused image, without a
# log_file: each run logs to the next numbered file of the logs folder
# beside it, with its error report, and only ten runs remain.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/bin" "${WORK_DIR}/user" "${WORK_DIR}/game")
file(WRITE "${WORK_DIR}/game/default.xex" "garbage-but-nothing-else")
file(COPY "${PROGRAM}" DESTINATION "${WORK_DIR}/bin")
get_filename_component(program_name "${PROGRAM}" NAME)
foreach(run RANGE 1 11)
  execute_process(
    COMMAND ${EMULATOR} "${WORK_DIR}/bin/${program_name}" --message_boxes=false
            "--user_data_root=${WORK_DIR_WINDOWS}/user" "--qel_game_path=${WORK_DIR_WINDOWS}/game"
    RESULT_VARIABLE result
    TIMEOUT 120)
  if(NOT result EQUAL 1)
    message(FATAL_ERROR "run ${run}: expected exit code 1, got '${result}'")
  endif()
endforeach()
file(GLOB logs RELATIVE "${WORK_DIR}/bin/logs" "${WORK_DIR}/bin/logs/qelvane_*.log")
list(SORT logs)
set(expected_logs "")
foreach(number 002 003 004 005 006 007 008 009 010 011)
  list(APPEND expected_logs "qelvane_${number}.log")
endforeach()
if(NOT logs STREQUAL expected_logs)
  message(FATAL_ERROR "expected the logs ${expected_logs}, found ${logs}")
endif()
file(GLOB first_run "${WORK_DIR}/bin/logs/qelvane_001*")
if(first_run)
  message(FATAL_ERROR "the oldest run was not pruned: ${first_run}")
endif()
# The dump may miss its time limit on a loaded machine; the report may not.
if(NOT EXISTS "${WORK_DIR}/bin/logs/qelvane_011_error.txt")
  message(FATAL_ERROR "the last run left no qelvane_011_error.txt")
endif()
message(STATUS "eleven starts left the ten newest log groups")
