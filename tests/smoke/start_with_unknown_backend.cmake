# Starts qelvane.exe with a scene back end that does not exist: the name is
# refused with the known ones before any window or device is made, the
# message does not send the user to the graphics driver, and the exit code
# is 1.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" --log_level=debug
          "--qel_game_path=${GAME_DIR_WINDOWS}" --qel_native_scene_backend=bogus
  RESULT_VARIABLE result
  TIMEOUT 120)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 1)
  message(FATAL_ERROR "expected exit code 1, got '${result}'\n${log}")
endif()
string(FIND "${log}" "The scene back end 'bogus' given by qel_native_scene_backend is not known." at)
if(at EQUAL -1)
  message(FATAL_ERROR "the unknown name was not refused by name:\n${log}")
endif()
string(FIND "${log}" "The known ones are d3d12, d3d12-warp, d3d11" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the known names were not listed:\n${log}")
endif()
foreach(unexpected "Update the graphics driver" "Start-up step: OnCreateImmediateDrawer")
  string(FIND "${log}" "${unexpected}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the log has '${unexpected}':\n${log}")
  endif()
endforeach()
# A refused value is a message: its report, no memory dump.
if(NOT EXISTS "${WORK_DIR}/qelvane_error.txt")
  message(FATAL_ERROR "the refused name left no qelvane_error.txt")
endif()
file(GLOB dumps "${WORK_DIR}/*.dmp")
if(dumps)
  message(FATAL_ERROR "a refused value wrote a memory dump: ${dumps}")
endif()
message(STATUS "an unknown scene back end was refused by name before any device")
