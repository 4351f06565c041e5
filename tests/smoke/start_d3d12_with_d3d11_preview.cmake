# Starts qelvane.exe on the default Direct3D 12 scene back end with the
# back-end preview on d3d11-warp: creating that back end would bring up a
# Direct3D 11 device beside the Direct3D 12 renderer, so the delay-load guard
# refuses D3D11CreateDevice. The program stops with the guard's text and
# exit code 1, not a crash.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}" --qel_demo_frames=30
          --qel_native_backend_preview=true --qel_native_backend=d3d11-warp
  RESULT_VARIABLE result
  TIMEOUT 120)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 1)
  message(FATAL_ERROR "expected exit code 1, got '${result}'\n${log}")
endif()
string(FIND "${log}" "QELVANE could not start: The game window or the renderer could not be created:" at)
string(FIND "${log}" "D3D12 runtime attempted to call a D3D11 fallback export" guard)
if(at EQUAL -1 OR guard EQUAL -1)
  message(FATAL_ERROR "the start did not stop with the delay-load guard's text:\n${log}")
endif()
string(FIND "${log}" "D3D12 preview: presented=" presented)
if(NOT presented EQUAL -1)
  message(FATAL_ERROR "a Direct3D 11 back end ran beside the Direct3D 12 renderer:\n${log}")
endif()
message(STATUS "the delay-load guard stopped a Direct3D 12 run that asked for a Direct3D 11 back end")
