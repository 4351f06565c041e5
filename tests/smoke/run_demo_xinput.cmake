# Runs qelvane.exe on the demo title with input_backend "xinput": the game's
# controllers come from the system's XInput (Wine has xinput1_4.dll), and
# without a controller the demo's read answers "not connected" as with SDL.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" --log_level=debug
          "--qel_game_path=${GAME_DIR_WINDOWS}" --qel_demo_frames=30 --qel_kbm=false --input_backend=xinput
  RESULT_VARIABLE result
  TIMEOUT 120)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
foreach(expected "Input back end: XInput (xinput1_4.dll)" "Demo title: pad not connected" "Execution complete")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'${expected}' missing from the log:\n${log}")
  endif()
endforeach()
string(FIND "${log}" "Input back end: SDL gamepads" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "SDL was chosen although XInput was asked for:\n${log}")
endif()
message(STATUS "the game's controllers came from XInput")
