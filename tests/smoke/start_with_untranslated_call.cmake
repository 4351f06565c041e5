# Starts qelvane.exe on the demo image with the guest's heartbeat pointer
# zeroed, so that the title calls guest address 00000000, which has no
# translated code: that is a fatal error of the title, told with the address
# and the image, and the process ends with exit code 4, not 0.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/game")
set(image "${WORK_DIR}/game/default.xex")
file(COPY_FILE "${SOURCE_IMAGE}" "${image}")
# The pointer is the only place the heartbeat's address (821BEAB0) is stored.
execute_process(
  COMMAND bash -c "offset=$(LC_ALL=C grep -obUaP '\\x82\\x1B\\xEA\\xB0' \"$0\" | head -1 | cut -d: -f1) && [[ -n $offset ]] && printf '\\0\\0\\0\\0' | dd of=\"$0\" bs=1 seek=\"$offset\" conv=notrunc status=none"
          "${image}"
  RESULT_VARIABLE patched)
if(NOT patched EQUAL 0)
  message(FATAL_ERROR "could not zero the heartbeat pointer in ${image}")
endif()
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${WORK_DIR_WINDOWS}/game"
          --qel_demo_frames=90
  RESULT_VARIABLE result
  TIMEOUT 120)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 4)
  message(FATAL_ERROR "expected exit code 4, got '${result}'\n${log}")
endif()
foreach(expected "untranslated guest function 00000000 called"
                 "QELVANE - the game stopped: The game called the guest function 00000000 of game:\\default.xex, which has no translated code")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "log lacks '${expected}':\n${log}")
  endif()
endforeach()
message(STATUS "a call of an untranslated guest function stopped the title with its message")
