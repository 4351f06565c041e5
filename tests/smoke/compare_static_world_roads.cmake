# Runs the demo title on one scene back end (SCENE_BACKEND, Direct3D 11 by
# default) three times for 40 frames and compares frame 30 of each, as the
# program captures it (on Direct3D 12 read back from the scene back end):
# - "pass": the scene queues' switches with the hooked static world pass,
#   which draws the box's group and the first queue group natively and
#   hands the scissor group to the guest;
# - "guest": the same switches with the pass off, so the guest traversal
#   draws every group;
# - "full": the native full frame through its host with the thirteen
#   scene options, whose static world pass draws the box and the first
#   queue group (the scissor group it counts and leaves undrawn).
# The pass's picture must be the guest traversal's within 1/255 in every
# channel of every pixel. The full frame draws the sky and effects in its
# own way (its own test compares those apart), so the rectangles of the
# box and of the first queue quad are compared with the guest traversal's.
# Every run exits with 0.
if(NOT SCENE_BACKEND)
  set(SCENE_BACKEND d3d11)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/queue_group_switches.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
set(frame 30)

include("${CMAKE_CURRENT_LIST_DIR}/full_frame_demo_run.cmake")
# The scene goes onto the output as it is (the demo's post effect off) on
# every road, so the captures are the scenes' own.
function(run_road run)
  run_demo_capture(${SCENE_BACKEND} ${run} 40 "${WORK_DIR_WINDOWS}/${run}/cache" --qel_demo_post_effect=false ${ARGN})
  set(log_${run} "${log}" PARENT_SCOPE)
endfunction()

# The largest difference of a channel between two captures, over the
# whole picture or the crop `geometry` (ImageMagick's WxH+X+Y), in `out`.
function(capture_peak first second geometry out)
  set(crop)
  if(geometry)
    set(crop -crop "${geometry}" +repage)
  endif()
  execute_process(
    COMMAND convert "${first}" ${crop} "(" "${second}" ${crop} ")" -compose difference -composite -separate
            -evaluate-sequence max -format "%[fx:round(maxima*255)]" info:
    OUTPUT_VARIABLE peak
    RESULT_VARIABLE compared
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT compared EQUAL 0 OR NOT peak MATCHES "^[0-9]+$")
    message(FATAL_ERROR "the captures ${first} and ${second} could not be compared ('${peak}')")
  endif()
  set(${out} ${peak} PARENT_SCOPE)
endfunction()

# The preset off on both renderers, so that only the switches given here
# are on: the guest traversal's run is the pass's without the pass.
set(guest_switches ${QUEUE_GROUP_SWITCHES})
list(REMOVE_ITEM guest_switches --qel_native_static_world_pass=true)
set(full_switches --qel_native_full_frame=true --qel_native_host=true --qel_native_shader_bridge=true)
foreach(option scene_queued scene_preload scene_sources_owned scene_membership_owned scene_selection_owned
               scene_camera_owned scene_geometry_owned scene_material_owned scene_tree scene_tree_published
               scene_visibility frame_dispatch scene_group_order)
  list(APPEND full_switches --qel_native_${option}=true)
endforeach()
run_road(pass --qel_native_renderer=off ${QUEUE_GROUP_SWITCHES})
run_road(guest --qel_native_renderer=off ${guest_switches})
run_road(full --qel_native_renderer=off ${full_switches})

# The pass drew the box's group and the first queue group natively from
# its second frame on and handed the scissor group to the guest; the guest
# traversal's run has no pass.
foreach(group 0x8201d380 0x8202d080)
  if(NOT log_pass MATCHES "Native static group execution: group=${group} completed=true recorded_batches=1 compatibility_calls=0 boundary_mask=0x0 ")
    message(FATAL_ERROR "the hooked pass did not draw group ${group} natively:\n${log_pass}")
  endif()
endforeach()
if(NOT log_pass MATCHES "Native static world pass: passes=[0-9]+ native_groups=[1-9][0-9]* [^\n]* scissor=[1-9]")
  message(FATAL_ERROR "no hooked static world pass line:\n${log_pass}")
endif()
if(log_guest MATCHES "Native static world pass: passes=")
  message(FATAL_ERROR "the guest traversal's run ran the hooked pass:\n${log_guest}")
endif()
if(NOT log_full MATCHES "Native full frame static world: frames=1 skipped=0 stale=0 [^\n]* groups=3 draws=2 instances=6 ")
  message(FATAL_ERROR "the full frame's static world pass did not draw the box and the first queue group:\n${log_full}")
endif()
# The box's draws are never refused on either road.
foreach(run pass guest full)
  if(log_${run} MATCHES "registered_vb=false, registered_ib=false, VB=0x82020024")
    message(FATAL_ERROR "the ${run} run met the box's buffers untracked:\n${log_${run}}")
  endif()
endforeach()

# The box is drawn where the guest draws it: its middle is not the
# clear colour of the corner.
set(pass_bmp "${WORK_DIR}/pass/demo-frame-${frame}.bmp")
set(guest_bmp "${WORK_DIR}/guest/demo-frame-${frame}.bmp")
set(full_bmp "${WORK_DIR}/full/demo-frame-${frame}.bmp")
math(EXPR box_middle "54 + (406 * 1280 + 154) * 3")
file(READ "${guest_bmp}" corner LIMIT 3 OFFSET 54 HEX)
file(READ "${guest_bmp}" guest_box LIMIT 3 OFFSET ${box_middle} HEX)
if(guest_box STREQUAL corner)
  message(FATAL_ERROR "the guest traversal drew no box at (154, 406): ${guest_box} is the clear colour")
endif()
capture_peak("${pass_bmp}" "${guest_bmp}" "" pass_peak)
if(pass_peak GREATER 1)
  message(FATAL_ERROR "frame ${frame} of the hooked static world pass differs from the guest traversal's by up to "
                      "${pass_peak}/255 on ${SCENE_BACKEND}")
endif()
# The box's rectangle with a margin of two pixels (x 54 to 255, y 342 to
# 471).
capture_peak("${full_bmp}" "${guest_bmp}" "202x130+54+342" full_peak)
if(full_peak GREATER 1)
  message(FATAL_ERROR "the box of frame ${frame} of the native full frame differs from the guest traversal's by up to "
                      "${full_peak}/255 on ${SCENE_BACKEND}")
endif()
# The first queue quad's rectangle with the same margin at its sides and
# below (x 568 to 711, y 575 to 609), in the static groups' colour on both;
# above it the tips of the registered instanced parts, which only the full
# frame draws, reach down to row 574.
include(${CMAKE_CURRENT_LIST_DIR}/queue_quad_pixels.cmake)
bmp_near_colour("${full_bmp}" 640 591 30 D0 50 1 near)
if(NOT near)
  message(FATAL_ERROR "the native full frame shows ${near_bgr} (blue green red) at (640, 591), not the first queue quad")
endif()
capture_peak("${full_bmp}" "${guest_bmp}" "144x35+568+575" quad_peak)
if(quad_peak GREATER 1)
  message(FATAL_ERROR "the first queue quad of frame ${frame} of the native full frame differs from the guest "
                      "traversal's by up to ${quad_peak}/255 on ${SCENE_BACKEND}")
endif()
message(STATUS "${SCENE_BACKEND}: the hooked static world pass drew the guest traversal's frame ${frame} "
               "(peak ${pass_peak}/255), the full frame its box (peak ${full_peak}/255) and its first queue quad "
               "(peak ${quad_peak}/255)")
