# Runs the demo title on the Direct3D 11 road (or SCENE_BACKEND's) for 600
# frames with the shader bridge, the material activation and the queued
# scene path (seam draws, or SEAM_DRAWS's): the view opening draws the mesh
# twice through the device's setters and the indexed draw, rewrites a vertex
# every 64th view and, once (--qel_demo_damaged_draws), makes a draw of
# another primitive and one over a declaration of 65 elements, which no
# title makes. The lines of the indexed draw (its input, routing and write
# batches, the refused draws, each in the support check's own words), both
# view meshes in the frame's capture in the colour of the frame's own mesh
# (the scene onto the output as it is: the demo's post effect off), and
# exit code 0.
if(NOT SCENE_BACKEND)
  set(SCENE_BACKEND d3d11)
endif()
if(NOT SEAM_DRAWS)
  set(SEAM_DRAWS true)
endif()
# The queued path draws in the frame dispatch: on Direct3D 12 the preset
# full (the default without the full frame).
set(preset_args)
if(SCENE_BACKEND STREQUAL "d3d12")
  set(preset_args --qel_native_renderer=full)
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=${SCENE_BACKEND} --qel_demo_frames=600 --qel_demo_capture_frames=200
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache" --qel_native_shader_bridge=true
          --qel_native_material_activation=true --qel_native_scene_queued=true
          --qel_native_seam_draws=${SEAM_DRAWS} --qel_demo_damaged_draws=true --qel_demo_post_effect=false
          ${preset_args}
  RESULT_VARIABLE result
  TIMEOUT 900)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()

# The run's first indexed draw is the title's sky's, drawn by its render
# object ahead of the queued groups (the view draws from its second opening
# on); the queued path reports its first group.
if(NOT log MATCHES "Native scene queued(: objects=| fallback: )")
  message(FATAL_ERROR "the queued path reported no group:\n${log}")
endif()
foreach(line "Native indexed input: draw=1, primitive=4, "
             "Native indexed routing: retained CPU state; omitted Xbox draw packets (submitted="
             "Native indexed upload: unsupported indexed geometry bounds/topology (VS="
             "Native buffer write batch: "
             "Demo title: frame 600,")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
# Three routing lines on the drawing thread, no more.
string(REGEX MATCHALL "Native indexed routing: " routing "${log}")
list(LENGTH routing routing_lines)
if(NOT routing_lines EQUAL 3)
  message(FATAL_ERROR "expected 3 routing lines, found ${routing_lines}:\n${log}")
endif()
# Both damaged draws are refused by the support check: the other primitive
# and the declaration of 65 elements, whose record was never published.
foreach(caller 821a8334 821a833c)
  if(NOT log MATCHES "Native indexed upload: unsupported indexed geometry bounds/topology \\(VS=0x[0-9a-f]+, PS=0x[0-9a-f]+, caller=0x${caller}\\)")
    message(FATAL_ERROR "the damaged draw at 0x${caller} was not refused as unsupported:\n${log}")
  endif()
endforeach()
if(log MATCHES "invalid map<K, T> key")
  message(FATAL_ERROR "a map's exception text reached the log:\n${log}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/bmp_pixels.cmake)
set(bmp "${WORK_DIR}/demo-frame-200.bmp")
if(NOT EXISTS "${bmp}")
  message(FATAL_ERROR "no capture of frame 200")
endif()
# The frame's mesh at the centre; the view's two, left and right of it, in
# its textured, tinted colour (within 1/255 a channel; the left one near its
# top, which no other object of the frame covers); the clear between.
bmp_near_colour("${bmp}" 640 360 00 00 00 0 centre)
string(SUBSTRING "${centre_bgr}" 0 2 blue)
string(SUBSTRING "${centre_bgr}" 2 2 green)
string(SUBSTRING "${centre_bgr}" 4 2 red)
foreach(place "160;325;1" "1120;360;1" "280;360;0")
  list(GET place 0 x)
  list(GET place 1 y)
  list(GET place 2 covered)
  bmp_near_colour("${bmp}" ${x} ${y} ${red} ${green} ${blue} 1 near)
  if(covered AND NOT near)
    message(FATAL_ERROR "the capture shows ${near_bgr} (blue green red) at (${x}, ${y}), not the view mesh's ${centre_bgr}")
  elseif(NOT covered AND near)
    message(FATAL_ERROR "the capture shows the mesh's colour at (${x}, ${y}), beside the view meshes")
  endif()
endforeach()
message(STATUS "${SCENE_BACKEND}: the indexed draws ran their 600 frames; the view meshes read ${centre_bgr}")
