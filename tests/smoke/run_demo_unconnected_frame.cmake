# Runs the demo title for 900 frames with the paths of its frame road
# switched on: camera ownership with the unlocked frame rate (the frame
# step's camera blends between ticks and the render pass's scene begins
# take the published cameras), the hook timings (the worker commands are
# audited) and the default preset. The log must show the published cameras
# and their blends, the worker's wait, range and worker-wait commands, and
# the program must exit with 0.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}" --qel_demo_frames=900
          --qel_native_scene_camera_owned=true --qel_native_scene_material_audit=true
          --qel_native_unlock_framerate=true --qel_native_hook_timings=true
  RESULT_VARIABLE result
  TIMEOUT 840)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
if(NOT log MATCHES "Demo title: frame 900,")
  message(FATAL_ERROR "the demo did not reach frame 900:\n${log}")
endif()
foreach(expected
        # The camera views published at the step, read by the render pass's
        # scene begins and blended where the frame step calls the camera.
        "Native camera views: published=1 "
        "Native published camera: reads=1 audited=true"
        "Native published camera: reads=1000 "
        "Native camera blend: camera=0x8202a100 "
        # The worker's own wait (kind 2), a range (kind 3) and a worker wait
        # (kind 11) in the worker's command list.
        "Native worker command coverage: kind=2, visits=1, worker=0x82006a3c, cursor=0x82023450, word=0x81000000"
        "Native worker command coverage: kind=3, visits=1, worker=0x82006a3c, cursor=0x8202345c, word=0x82000001"
        "Native worker command coverage: kind=11, visits=1, worker=0x82006a3c, cursor=0x82023464, word=0x8a000000"
        "Native worker command coverage: kind=3, visits=16, "
        "Native worker initialization: retained CPU/thread setup; omitted Xbox setup packets; result=1,"
        "Native device defaults: retained CPU descriptors/state; omitted Xbox setup packet tail")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'${expected}' missing from the log:\n${log}")
  endif()
endforeach()
foreach(absent "Native camera publication fallback:" "Native published camera mismatch"
        "Native CPU worker service stalled:" "Native invalid worker cursor:" "Native frame GPU span:")
  string(FIND "${log}" "${absent}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "'${absent}' in the log:\n${log}")
  endif()
endforeach()
if(log MATCHES "override \"[^\"]*\" at [0-9A-F]+ failed")
  message(FATAL_ERROR "an override failed:\n${log}")
endif()
message(STATUS "900 frames: cameras published, read and blended; the worker's wait, range and worker-wait commands ran")
