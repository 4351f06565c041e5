# Runs the demo title at a native render size of 1920 x 1080 on the
# Direct3D 11 road for 600 frames: the engine's resource initialisation
# takes that size and the title lays its scene out from it, so the frame
# read back at frame 30 shows the guest's clear colour at the corner and the
# quad list's rectangles in their own colours at their places, and the
# capture of that frame is written.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# The scene goes onto the output as it is (the demo's post effect off).
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d11 --qel_demo_frames=600 --qel_demo_readback_frame=30
          --qel_demo_capture_frames=30 --qel_native_render_width=1920 --qel_native_render_height=1080
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache"
          --qel_demo_post_effect=false
  RESULT_VARIABLE result
  TIMEOUT 900)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
if(NOT log MATCHES "Native render resolution selected: 1920x1080")
  message(FATAL_ERROR "the render size of 1920 x 1080 was not selected:\n${log}")
endif()
string(REGEX MATCH "Native demo frame read back: frame=30 backend=d3d11 rgba=([0-9A-F]+) expected=([0-9A-F]+)"
       line "${log}")
if(NOT line OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
  message(FATAL_ERROR "the corner of frame 30 is wrong or was not read back ('${line}'):\n${log}")
endif()
foreach(quad 0 1)
  string(REGEX MATCH "Native Utility quad read back: frame=30 backend=d3d11 quad=${quad} x=[0-9]+ y=[0-9]+ rgba=([0-9A-F]+) expected=([0-9A-F]+)"
         quad_line "${log}")
  if(NOT quad_line OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
    message(FATAL_ERROR "the quad list's rectangle ${quad} is wrong at 1920 x 1080 ('${quad_line}'):\n${log}")
  endif()
endforeach()
set(bmp "${WORK_DIR}/demo-frame-30.bmp")
if(NOT EXISTS "${bmp}")
  message(FATAL_ERROR "frame 30 was not captured to ${bmp}:\n${log}")
endif()
file(SIZE "${bmp}" bmp_size)
if(bmp_size LESS 2764854)
  message(FATAL_ERROR "the capture holds ${bmp_size} bytes, less than a 1280 x 720 picture")
endif()
