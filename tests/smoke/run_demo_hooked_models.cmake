# Runs the demo title on the Direct3D 11 road for 1,200 frames with model
# publication and the model pass on (the shader bridge and the thirteen
# scene options with them). The render helper draws two models a frame
# through the model render routine: the rigid box is captured once with
# its one mesh, batch and bone, and every 600 frames the demo frees and
# makes it again, retiring its physical backing with its two tracked
# buffers and a block of the model pool before the guest frees them. The
# capture of frame 1,100 exists and the program exits with 0.
include(${CMAKE_CURRENT_LIST_DIR}/queue_group_switches.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d11 --qel_demo_frames=1200 --qel_demo_capture_frames=1100
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache"
          ${QUEUE_GROUP_SWITCHES} --qel_native_model_publication=true --qel_native_model_pass=true
  RESULT_VARIABLE result
  TIMEOUT 800)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
foreach(line "Native model publication: captured instance=0x82094040 generation=1 meshes=1 batches=1 bones=1 registered=1\n"
             "Native physical backing retirement: allocations=1, model_owners=2, sequence=1 (before guest free; successful completion not implied)"
             "Native pool block retirement: physical="
             "Native physical backing retirement: allocations=2, model_owners=0, sequence=2"
             "Demo title: frame 1200,")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
foreach(pattern "Native model publication: rejected" "Native model publication: observation failed"
                "override \"sub_821C9C20\" failed" "override \"sub_8212F4B8\" failed" "override \"sub_821D3748\" failed"
                "override \"sub_821D3A40\" failed" "invalid native pool")
  if(log MATCHES "${pattern}")
    message(FATAL_ERROR "'${pattern}' in the log:\n${log}")
  endif()
endforeach()
file(GLOB captures "${WORK_DIR}/*1100*")
if(captures STREQUAL "")
  file(GLOB_RECURSE captures "${WORK_DIR}/*1100*")
endif()
if(captures STREQUAL "")
  message(FATAL_ERROR "no capture of frame 1,100 in ${WORK_DIR}")
endif()
