# Runs the demo title twice on the Direct3D 11 road, once recording the
# indexed draws through the seam and once drawing them straight on the
# context, and compares the two captures of frame 200: each view mesh and
# the frame's own mesh within 1/255 a channel of each other.
include(${CMAKE_CURRENT_LIST_DIR}/bmp_pixels.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
foreach(seam true false)
  set(dir "${WORK_DIR}/seam-${seam}")
  file(MAKE_DIRECTORY "${dir}")
  execute_process(
    COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}/seam-${seam}"
            "--log_file=${WORK_DIR_WINDOWS}/seam-${seam}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
            --qel_native_scene_backend=d3d11 --qel_demo_frames=240 --qel_demo_capture_frames=200
            "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/seam-${seam}/cache" --qel_native_shader_bridge=true
            --qel_native_material_activation=true --qel_native_scene_queued=true --qel_native_seam_draws=${seam}
    RESULT_VARIABLE result
    TIMEOUT 600)
  file(READ "${dir}/qelvane.log" log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "seam draws ${seam}: expected exit code 0, got '${result}'\n${log}")
  endif()
  if(NOT log MATCHES "Native indexed routing: retained CPU state; omitted Xbox draw packets \\(submitted=true")
    message(FATAL_ERROR "seam draws ${seam}: the view's indexed draws were not submitted:\n${log}")
  endif()
  if(NOT EXISTS "${dir}/demo-frame-200.bmp")
    message(FATAL_ERROR "seam draws ${seam}: no capture of frame 200")
  endif()
endforeach()
set(seam_bmp "${WORK_DIR}/seam-true/demo-frame-200.bmp")
set(direct_bmp "${WORK_DIR}/seam-false/demo-frame-200.bmp")
# The two view meshes (the left one near its top, which nothing else of the
# frame covers) and the frame's mesh at the centre.
foreach(place "160;325" "1120;360" "640;360")
  list(GET place 0 x)
  list(GET place 1 y)
  bmp_near_colour("${seam_bmp}" ${x} ${y} 00 00 00 0 seamed)
  string(SUBSTRING "${seamed_bgr}" 0 2 blue)
  string(SUBSTRING "${seamed_bgr}" 2 2 green)
  string(SUBSTRING "${seamed_bgr}" 4 2 red)
  bmp_near_colour("${direct_bmp}" ${x} ${y} ${red} ${green} ${blue} 1 near)
  if(NOT near)
    message(FATAL_ERROR "at (${x}, ${y}) the seam drew ${seamed_bgr} and the direct path ${near_bgr} (blue green red)")
  endif()
  message(STATUS "(${x}, ${y}): seam ${seamed_bgr}, direct ${near_bgr}")
endforeach()
