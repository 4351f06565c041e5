# Runs the demo title on one scene back end and reads one of its frames back
# from that device: the centre pixel must be the colour the guest cleared
# the frame to. This checks the scene's pixels on roads whose frames cannot
# reach the window on every system (Direct3D 12 where devices share nothing).
#
# The same run checks the GPU synchronisation the demo frame drives: frame
# span lines, the pass-timing report after 600 frames on Direct3D 12 (the
# Direct3D 11 back end has no timestamps, which is said once at its first
# frame, so that road runs fewer frames), and the present's signals reaching
# the guest, at most two behind the frames.
if(SCENE_BACKEND STREQUAL "d3d12")
  set(frames 700)
else()
  set(frames 130)
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          "--qel_native_scene_backend=${SCENE_BACKEND}" --qel_demo_frames=${frames} --qel_demo_readback_frame=30
  RESULT_VARIABLE result
  TIMEOUT 200)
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

set(expected_lines "Native frame GPU span: scene=1, scene_ms=")
if(SCENE_BACKEND STREQUAL "d3d12")
  list(APPEND expected_lines
    "Native GPU timing window: frames=600 skipped="
    "Native GPU timing: pass=frame frames="
    "Native GPU timing: pass=clear frames="
    "Native GPU timing: pass=publish frames=")
  if(NOT log MATCHES "(Native frame GPU span|Native scene GPU span unreliable): scene=600[,\n]")
    message(FATAL_ERROR "no GPU span line for frame 600:\n${log}")
  endif()
else()
  list(APPEND expected_lines "Native GPU timing unavailable: scene backend ${SCENE_BACKEND} has no timestamps")
endif()
foreach(expected IN LISTS expected_lines)
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'${expected}' missing from the log:\n${log}")
  endif()
endforeach()

string(REGEX MATCHALL "Demo title: frame [0-9]+, signals [0-9]+" messages "${log}")
list(LENGTH messages count)
math(EXPR wanted "${frames} / 60")
if(NOT count EQUAL wanted)
  message(FATAL_ERROR "expected ${wanted} frame messages with signal counts, found ${count}:\n${log}")
endif()
foreach(message_line IN LISTS messages)
  string(REGEX MATCH "frame ([0-9]+), signals ([0-9]+)" _ "${message_line}")
  math(EXPR behind "${CMAKE_MATCH_1} - ${CMAKE_MATCH_2}")
  if(behind LESS 0 OR behind GREATER 2)
    message(FATAL_ERROR "the delivered signals are ${behind} behind the frames: '${message_line}'\n${log}")
  endif()
endforeach()
message(STATUS "the ${SCENE_BACKEND} scene back end drew the guest's colour ${read}; ${count} messages with signals")
