# Runs the demo title on the Direct3D 11 road for 1,200 frames with the
# scene queues' switches and the hooked static world pass (ROAD "pass"),
# or the same switches with the native full frame through its host (ROAD
# "full"), and captures frame 1,100. The pass's lines: it draws the box's
# group and the first queue group natively, hands the scissor group to the
# guest, its group cache hits; the full frame's static world pass draws the
# box and the first queue group from its first frame and reuses their
# draws after. The pass's capture shows every group: the box left of the
# mesh and both queue quads below it; the full frame's shows the box and
# the first queue quad where the pass draws them, and nothing in the
# scissor group's place: the full frame counts a group whose material
# carries a scissor state and never draws it. The scene goes onto the
# output as it is (the demo's post effect off). Exit 0.
if(NOT ROAD)
  set(ROAD pass)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/queue_group_switches.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/queue_quad_pixels.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/hooked_static_world_lines.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(road_args)
if(ROAD STREQUAL "full")
  set(road_args --qel_native_full_frame=true --qel_native_host=true)
endif()
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d11 --qel_native_renderer=off --qel_demo_frames=1200
          --qel_demo_capture_frames=1100 "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache"
          ${QUEUE_GROUP_SWITCHES} ${road_args} --qel_demo_post_effect=false
  RESULT_VARIABLE result
  TIMEOUT 800)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
string(FIND "${log}" "Demo title: frame 1200," at)
if(at EQUAL -1)
  message(FATAL_ERROR "the demo did not reach frame 1200:\n${log}")
endif()
if(ROAD STREQUAL "full")
  foreach(line "Native full frame static world: frames=1 skipped=0 stale=0 [^\n]* worlds=2 selected=2 [^\n]* groups=3 draws=2 instances=6 "
               "Native full frame static world: frames=1000 skipped=0 stale=0 [^\n]* groups=3 draws=2 instances=6 [^\n]* resolves=0 cache_hits=2 "
               # Every view's world list gathered to its end, and the static-walk
               # table's changes collected from the first frame on.
               "Native full frame static world: frames=1000 [^\n]* gathered=[0-9]+ gather_declines=0 walk_changes=[1-9][0-9]*\n")
    if(NOT log MATCHES "${line}")
      message(FATAL_ERROR "no line matching '${line}':\n${log}")
    endif()
  endforeach()
  if(log MATCHES "Native full frame view skipped")
    message(FATAL_ERROR "the full frame skipped the demo's view:\n${log}")
  endif()
else()
  expect_hooked_static_world_passes("${log}" "the 1,200-frame run")
endif()
# The box's draws and the groups' never meet untracked buffers.
if(log MATCHES "registered_vb=false, registered_ib=false, VB=0x8202")
  message(FATAL_ERROR "a group's draw met untracked buffers:\n${log}")
endif()

set(bmp "${WORK_DIR}/demo-frame-1100.bmp")
if(NOT EXISTS "${bmp}")
  message(FATAL_ERROR "frame 1100 was not captured to ${bmp}:\n${log}")
endif()
# The box, in the static groups' flat colour, within 1/255 a channel.
foreach(place "128;374" "160;403" "192;432")
  list(GET place 0 x)
  list(GET place 1 y)
  bmp_near_colour("${bmp}" ${x} ${y} 30 D0 50 1 near)
  if(NOT near)
    message(FATAL_ERROR "the capture of frame 1100 shows ${near_bgr} (blue green red) at (${x}, ${y}), not the box's 30D050")
  endif()
endforeach()
if(ROAD STREQUAL "full")
  check_queue_quad_pixels("${bmp}" 1100 SCISSOR_CLEAR)
else()
  check_queue_quad_pixels("${bmp}" 1100)
endif()
