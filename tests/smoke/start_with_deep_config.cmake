# Starts qelvane.exe on the demo title with a qelvane.toml whose table header
# nests 10,000 levels deep: the file is refused with the usual "damaged"
# line (which must reach the log file), the defaults stand, the demo's frames
# run and the program ends normally; the file is left as it was.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
string(REPEAT "a." 9999 deep)
set(config "qel_fps_cap = 30\n[${deep}a]\nx = 1\n")
file(WRITE "${WORK_DIR}/qelvane.toml" "${config}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" --log_level=debug
          "--qel_game_path=${GAME_DIR_WINDOWS}" --qel_demo_frames=90
  RESULT_VARIABLE result
  TIMEOUT 120)
if(NOT EXISTS "${WORK_DIR}/qelvane.log")
  message(FATAL_ERROR "no log file (exit code '${result}')")
endif()
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
foreach(expected
    "qelvane.toml is damaged (line 2, column"
    "keys or tables nest deeper than 256 levels); the defaults stand"
    "Demo title: frame 60"
    "Execution complete")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "log lacks '${expected}':\n${log}")
  endif()
endforeach()
file(READ "${WORK_DIR}/qelvane.toml" after)
if(NOT after STREQUAL config)
  message(FATAL_ERROR "the configuration file changed")
endif()
message(STATUS "a configuration nested too deep was refused and the demo ran")
