# Runs the demo title on the Direct3D 11 road (or SCENE_BACKEND's) for 600
# frames with the shader bridge and the material activation: each frame's
# output post draws the HUD's solid bar through the immediate draw with the
# middleware's XUI shaders, which the XUI brush path records natively over
# the scene's output. The path's count lines are logged, none of its
# failures, and the capture of frame 200 shows the bar in its colour at its
# place, the scene's clear around it; the program exits with 0.
if(NOT SCENE_BACKEND)
  set(SCENE_BACKEND d3d11)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/bmp_pixels.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=${SCENE_BACKEND} --qel_demo_frames=600 --qel_demo_capture_frames=200
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache" --qel_native_shader_bridge=true
          --qel_native_material_activation=true
  RESULT_VARIABLE result
  TIMEOUT 600)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()

foreach(line "Demo title: frame 600,"
             "Native XUI brush draw: submitted=1, PS=PS_XuiSolid, vertices=6, target_initialized="
             "Native XUI brush draw: submitted=5, PS=PS_XuiSolid, vertices=6,")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
if(NOT log MATCHES "Native XUI brush draw: submitted=1, [^\n]*scene=false, reverse_depth=false")
  message(FATAL_ERROR "the HUD was not drawn over the scene's output:\n${log}")
endif()
foreach(pattern "Native XUI textured draw: " "Native font draw: [^s]" "Native movie draw: "
                "override \"sub_821FD8F8\"")
  if(log MATCHES "${pattern}")
    message(FATAL_ERROR "'${pattern}' in the log:\n${log}")
  endif()
endforeach()

# The capture of frame 200: the bar (canvas 544..736 x 640..688 of 1280 x
# 720) in its orange, the clear beside it.
set(bmp "${WORK_DIR}/demo-frame-200.bmp")
if(NOT EXISTS "${bmp}")
  message(FATAL_ERROR "no capture of frame 200:\n${log}")
endif()
foreach(place "640;664" "548;644" "732;684")
  list(GET place 0 x)
  list(GET place 1 y)
  bmp_near_colour("${bmp}" ${x} ${y} ff 80 00 2 bar)
  if(NOT bar)
    message(FATAL_ERROR "the capture shows ${bar_bgr} (blue green red) at (${x}, ${y}), not the HUD's bar")
  endif()
endforeach()
foreach(place "540;664" "740;664" "640;636" "640;692")
  list(GET place 0 x)
  list(GET place 1 y)
  bmp_near_colour("${bmp}" ${x} ${y} ff 80 00 40 bar)
  if(bar)
    message(FATAL_ERROR "the capture shows the bar's colour at (${x}, ${y}), outside the bar")
  endif()
endforeach()
message(STATUS "the HUD's bar drawn natively over the scene's output")
