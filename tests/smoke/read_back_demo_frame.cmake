# Runs the demo title on one scene back end and reads one of its frames back
# from that device: the centre pixel must be the colour the guest cleared
# the frame to. This checks the scene's pixels on roads whose frames cannot
# reach the window on every system (Direct3D 12 where devices share nothing).
# FSR is asked for: without the FidelityFX library (Direct3D 12) or without
# raw Direct3D 12 access (Direct3D 11) each frame says why it is drawn at the
# output size, at counts 1 to 4 and then powers of two.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          "--qel_native_scene_backend=${SCENE_BACKEND}" --qel_demo_frames=45 --qel_demo_readback_frame=30
          --qel_native_fsr=quality
  RESULT_VARIABLE result
  TIMEOUT 120)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
string(REGEX MATCH "Native demo frame read back: frame=30 backend=([^ ]+) rgba=([0-9A-F]+) expected=([0-9A-F]+)"
       line "${log}")
if(NOT line)
  message(FATAL_ERROR "no read-back of frame 30 in the log:\n${log}")
endif()
set(backend "${CMAKE_MATCH_1}")
set(read "${CMAKE_MATCH_2}")
set(expected "${CMAKE_MATCH_3}")
if(NOT backend STREQUAL SCENE_BACKEND)
  message(FATAL_ERROR "the frame was drawn by '${backend}', not '${SCENE_BACKEND}'\n${log}")
endif()
if(NOT read STREQUAL expected)
  message(FATAL_ERROR "the ${SCENE_BACKEND} scene back end drew ${read} where the guest cleared to ${expected}\n${log}")
endif()
if(SCENE_BACKEND STREQUAL "d3d12")
  set(reason "not found: [^;]*amd_fidelityfx_dx12.dll")
else()
  set(reason "the scene backend ${SCENE_BACKEND} has no D3D12 raw access")
endif()
foreach(count 1 4 8 32)
  string(REGEX MATCH "FSR unavailable: ${reason}; the scene is drawn at the output size 1280x720 without FSR \\(count=${count}\\)"
         line "${log}")
  if(NOT line)
    message(FATAL_ERROR "no FSR unavailable line for count ${count}:\n${log}")
  endif()
endforeach()
foreach(count 5 9 33)
  string(FIND "${log}" "without FSR (count=${count})" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "an FSR unavailable line off its cadence (count ${count}):\n${log}")
  endif()
endforeach()
message(STATUS "the ${SCENE_BACKEND} scene back end drew the guest's colour ${read}")
