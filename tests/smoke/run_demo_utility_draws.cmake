# Runs the demo title on the Direct3D 11 road (or SCENE_BACKEND's) for
# 1,080 frames with the shader bridge, the material activation, the
# recorded (seam) draws and the contract coverage with its export. At start the title creates its utility and particle
# effects; the view opening draws a strip with the untextured 3D pair and
# two particle quads into the open scene, the scene's last draw is a strip
# with the textured 3D pair,
# the finish stage copies the scene onto the output with one quad of the
# textured 2D pair (the demo's post effect off), and the output post's quad list draws two rectangles
# and their line frame with the untextured 2D pair over the output, all
# through the immediate draw 0x821FD8F8, which the native Utility paths
# record. The textured draws take their textures from the utility
# materials their activations bind. Their lines are logged, none of their
# failures; frame 30's read-back and capture show the rectangles, the
# strips and the particles in their guest colours; every immediate draw of the
# first 1,024 is submitted; the contract catalogue is written; the program
# exits with 0.
if(NOT SCENE_BACKEND)
  set(SCENE_BACKEND d3d11)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/bmp_pixels.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=${SCENE_BACKEND} --qel_demo_frames=1080 --qel_demo_readback_frame=30
          --qel_demo_capture_frames=30 "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache"
          --qel_native_shader_bridge=true --qel_native_material_activation=true --qel_native_seam_draws=true
          --qel_native_contract_coverage=true "--qel_native_contract_export=${WORK_DIR_WINDOWS}/contracts.txt"
          --qel_demo_post_effect=false --qel_demo_damaged_draws=true
  RESULT_VARIABLE result
  TIMEOUT 600)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()

foreach(line "Demo title: frame 1080,"
             "Native immediate coverage: requests=1024, empty=0, submitted=1024, unsubmitted=0,"
             "Native Utility draw: submitted=1, VS=VS_2DTex, PS=PS_Tex, vertices=4, lines=false, scene=false, reverse_depth=false"
             "Native Utility draw: submitted=2, VS=VS_2D, PS=PS_Main, vertices=8, lines=false, scene=false, reverse_depth=false"
             "Native Utility draw: submitted=3, VS=VS_2D, PS=PS_Main, vertices=8, lines=true, scene=false, reverse_depth=false"
             "Native scene immediate: submitted=1, vertices=4, reverse_depth="
             "Native scene immediate: submitted=2, vertices=8, reverse_depth="
             "Native scene immediate: submitted=3, vertices=4, reverse_depth=")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
if(NOT log MATCHES "Native scene immediate: submitted=1, vertices=4, [^\n]*VS=VS_3D, PS=PS_Main, stride=16")
  message(FATAL_ERROR "the view's strip was not drawn with the untextured 3D pair:\n${log}")
endif()
if(NOT log MATCHES "Native scene immediate: submitted=2, vertices=8, [^\n]*VS=Vs_Particle, PS=Ps_Particle, stride=44")
  message(FATAL_ERROR "the view's particles were not drawn with the particle pair:\n${log}")
endif()
if(NOT log MATCHES "Native scene immediate: submitted=3, vertices=4, [^\n]*VS=VS_3DTex, PS=PS_Tex, stride=36")
  message(FATAL_ERROR "the view's textured strip was not drawn with the textured 3D pair:\n${log}")
endif()
# The coverage counts the view's two damaged indexed draws
# (--qel_demo_damaged_draws) and omits nothing; the catalogue holds the submitted contracts.
if(NOT log MATCHES "Native contract coverage: rejected_draws=2, distinct_rejected=2, omitted=0,")
  message(FATAL_ERROR "no contract coverage line, or one with other rejections:\n${log}")
endif()
if(NOT log MATCHES "Native contract export: [^\n]*contracts.txt, declarations=[1-9]" OR NOT EXISTS "${WORK_DIR}/contracts.txt")
  message(FATAL_ERROR "the contract catalogue was not written:\n${log}")
endif()
foreach(pattern "Native Utility quad: " "Native Utility 3D strip: " "Native Utility element: "
                "override \"sub_821FD8F8\"")
  if(log MATCHES "${pattern}")
    message(FATAL_ERROR "'${pattern}' in the log:\n${log}")
  endif()
endforeach()

# The rectangles in their own colours, read back and captured (within 1 a
# channel).
set(bmp "${WORK_DIR}/demo-frame-30.bmp")
if(NOT EXISTS "${bmp}")
  message(FATAL_ERROR "frame 30 was not captured to ${bmp}:\n${log}")
endif()
foreach(quad 0 1)
  string(REGEX MATCH "Native Utility quad read back: frame=30 backend=[^ ]+ quad=${quad} x=([0-9]+) y=([0-9]+) rgba=([0-9A-F]+) expected=([0-9A-F]+)"
         quad_line "${log}")
  if(NOT quad_line OR NOT CMAKE_MATCH_3 STREQUAL CMAKE_MATCH_4)
    message(FATAL_ERROR "the quad list's rectangle ${quad} is wrong or was not read back ('${quad_line}'):\n${log}")
  endif()
  set(x ${CMAKE_MATCH_1})
  set(y ${CMAKE_MATCH_2})
  string(SUBSTRING "${CMAKE_MATCH_4}" 0 2 red)
  string(SUBSTRING "${CMAKE_MATCH_4}" 2 2 green)
  string(SUBSTRING "${CMAKE_MATCH_4}" 4 2 blue)
  bmp_near_colour("${bmp}" ${x} ${y} ${red} ${green} ${blue} 1 near)
  if(NOT near)
    message(FATAL_ERROR "the capture of frame 30 shows ${near_bgr} (blue green red) where the quad list's rectangle ${quad} is ${red}${green}${blue}")
  endif()
endforeach()
# In 1280x720 pixels: the strip's right end (clip 0.85, 0.725; a later draw
# of the scene covers its left part) and each particle's centre, in their
# vertex colours; the textured strip (64..288 x 72..126) at the middle of
# each quarter, in its image's quadrants (white vertices: the image as it
# is, the right way up and round).
foreach(sample "1184;99;20;C0;F0;strip" "1036;198;FF;BF;40;particle 0" "1164;198;80;40;FF;particle 1"
               "120;85;E0;70;30;textured strip's top left" "232;85;20;A0;E0;textured strip's top right"
               "120;112;70;E0;20;textured strip's bottom left" "232;112;F0;F0;F0;textured strip's bottom right")
  list(GET sample 0 x)
  list(GET sample 1 y)
  list(GET sample 2 red)
  list(GET sample 3 green)
  list(GET sample 4 blue)
  list(GET sample 5 what)
  bmp_near_colour("${bmp}" ${x} ${y} ${red} ${green} ${blue} 1 near)
  if(NOT near)
    message(FATAL_ERROR "the capture of frame 30 shows ${near_bgr} (blue green red) at ${x},${y}, the ${what}, expected ${red}${green}${blue}")
  endif()
endforeach()
# The line frame's top edge (clip y -0.77, row 637) at x 200, on one of the
# rows beside it.
set(on_frame FALSE)
foreach(y 636 637 638)
  bmp_near_colour("${bmp}" 200 ${y} FF FF 40 1 near)
  if(near)
    set(on_frame TRUE)
  endif()
endforeach()
if(NOT on_frame)
  message(FATAL_ERROR "the capture of frame 30 shows no line frame at 200,636..638")
endif()

# With the demo's own defaults (no damaged draws, its post effect on)
# nothing is refused: the coverage (due at 1,024 indexed requests: about
# frame 100 on Direct3D 11, 300 on Direct3D 12) is clean.
set(clean_dir "${WORK_DIR}/clean")
file(MAKE_DIRECTORY "${clean_dir}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}/clean"
          "--log_file=${WORK_DIR_WINDOWS}/clean/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=${SCENE_BACKEND} --qel_demo_frames=480
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/clean/cache"
          --qel_native_shader_bridge=true --qel_native_material_activation=true --qel_native_seam_draws=true
          --qel_native_contract_coverage=true "--qel_native_contract_export=${WORK_DIR_WINDOWS}/clean/contracts.txt"
  RESULT_VARIABLE result
  TIMEOUT 300)
file(READ "${clean_dir}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0 with the demo's defaults, got '${result}'\n${log}")
endif()
if(NOT log MATCHES "Native contract coverage: rejected_draws=0, distinct_rejected=0, omitted=0, errors=0, clean=true,")
  message(FATAL_ERROR "the coverage with the demo's defaults is not clean:\n${log}")
endif()
