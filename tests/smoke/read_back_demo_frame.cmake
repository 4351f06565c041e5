# Runs the demo title on one scene back end and reads one of its frames back
# from that device: the centre pixel must be the colour the guest cleared
# the frame to. This checks the scene's pixels on roads whose frames cannot
# reach the window on every system (Direct3D 12 where devices share nothing).
# Both roads start the shader precompile over the demo's Shader folder into
# a fresh cache; on Direct3D 11 a second, short start finds the pass warm and
# its compositor shaders on disk.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          "--qel_native_scene_backend=${SCENE_BACKEND}" --qel_demo_frames=45 --qel_demo_readback_frame=30
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache"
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
message(STATUS "the ${SCENE_BACKEND} scene back end drew the guest's colour ${read}")

foreach(pattern
    "Native shader precompile: starting on [0-9]+ threads for [^\n]*game"
    "Native shader precompile: finished in [0-9]+ ms; effects=2 entries=3 done=3 failed=0 compiles=3\n")
  if(NOT log MATCHES "${pattern}")
    message(FATAL_ERROR "no line matching '${pattern}' in the log:\n${log}")
  endif()
endforeach()
if(NOT SCENE_BACKEND STREQUAL "d3d11")
  return()
endif()
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/second.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          "--qel_native_scene_backend=${SCENE_BACKEND}" --qel_demo_frames=5
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache"
  RESULT_VARIABLE result
  TIMEOUT 120)
file(READ "${WORK_DIR}/second.log" second)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the second start: expected exit code 0, got '${result}'\n${second}")
endif()
foreach(pattern
    "Native shader precompile: skipped in [0-9]+ ms; effects=0 entries=0 done=0 failed=0 compiles=0; warm: the cache holds this build's pass"
    "Native first-use caches: [^\n]* shaders compiled=0 [^\n]* disk_hits=[1-9]")
  if(NOT second MATCHES "${pattern}")
    message(FATAL_ERROR "the second start: no line matching '${pattern}' in the log:\n${second}")
  endif()
endforeach()
message(STATUS "the second start found the precompile warm and its shaders on disk")
