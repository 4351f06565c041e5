# Runs the demo title on the Direct3D 11 road for 600 frames with the queue
# and activation switches and both material audits, so that each queued
# group meets a compatibility boundary (the audited activation goes through
# the guest), with qel_native_scene_reject_compatibility on: the group's
# first boundary refuses it ("static group compatibility boundary: ..."),
# the guest's own routine draws it, the material activation still runs
# natively with its audits clean, and the program exits with 0. The third
# queue group, whose pass swaps its material's vertex shader, is refused at
# its eligibility's boundary ("unsupported configuration") and drawn by the
# guest too (it draws group 1's quad again). The static world passes,
# which meet no such boundary, draw the first queue group and the box
# natively from the second frame on. A capture of frame 590 is
# written: both queue quads in the static groups' flat colour.
include(${CMAKE_CURRENT_LIST_DIR}/queue_group_switches.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/queue_quad_pixels.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# The scene goes onto the output as it is (the demo's post effect off).
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d11 --qel_demo_frames=600 --qel_demo_capture_frames=590
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache"
          ${QUEUE_GROUP_SWITCHES}
          --qel_native_material_state_audit=true --qel_native_material_sampler_audit=true
          --qel_native_scene_reject_compatibility=true
          --qel_demo_post_effect=false
  RESULT_VARIABLE result
  TIMEOUT 600)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
# The static world passes have no compatibility boundaries: from the
# second frame on they draw the first queue group and the box natively;
# the first frame's guest traversal and the scissor group's fallback go
# through the scene queue routine, which refuses them at their boundary.
if(NOT log MATCHES "failed after the guest routine: static group compatibility boundary: unsupported configuration \\(failure [0-9]+\\)")
  message(FATAL_ERROR "the variant group was not refused at its eligibility's boundary:\n${log}")
endif()
foreach(line "failed after the guest routine: static group compatibility boundary: material activation (failure 1)"
             "Native static group execution: group=0x8202d080 completed=false recorded_batches=0 compatibility_calls=1 boundary_mask=0x4"
             "Native static group execution: group=0x8202d0c0 completed=false recorded_batches=0 compatibility_calls=1 boundary_mask=0x4"
             "Native static group execution: group=0x8202d080 completed=true recorded_batches=1 compatibility_calls=0 boundary_mask=0x0"
             "Native static group execution: group=0x8201d380 completed=true recorded_batches=1 compatibility_calls=0 boundary_mask=0x0"
             "Native static group execution: group=0x82032000 completed=false recorded_batches=0 compatibility_calls=1 boundary_mask=0x800"
             "Native static material handoff: native=0 compatibility=1"
             "Native material activation: count=1 "
             "Demo title: frame 600,")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
foreach(pattern "Native material state mismatch" "Native material sampler mismatch" "the renderer stopped"
                "completed=true recorded_batches=1 compatibility_calls=[1-9]" "Native static world pass disabled")
  if(log MATCHES "${pattern}")
    message(FATAL_ERROR "'${pattern}' in the log:\n${log}")
  endif()
endforeach()
# The capture: 1280 x 720 at 24 bits.
set(bmp "${WORK_DIR}/demo-frame-590.bmp")
if(NOT EXISTS "${bmp}")
  message(FATAL_ERROR "frame 590 was not captured to ${bmp}:\n${log}")
endif()
file(SIZE "${bmp}" size)
if(NOT size EQUAL 2764854)
  message(FATAL_ERROR "the capture of frame 590 has ${size} bytes")
endif()
check_queue_quad_pixels("${bmp}" 590)
