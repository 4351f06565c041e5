# Runs the demo title at a render size of 2560 x 1080 (the HUD kept in the
# centred 16:9 area) with the shader bridge, the material activation and
# the recorded draws for 660 frames, over the whole movie (from frame 610):
# the movie's full-target quad is framed into the centred 16:9 area of the wide output
# with the guest's pixel centres, its draws are submitted, none fails, and
# the program exits with 0.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d11 --qel_demo_frames=660
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache" --qel_native_shader_bridge=true
          --qel_native_material_activation=true --qel_native_seam_draws=true --qel_native_render_width=2560
          --qel_native_render_height=1080 --qel_hud_safe_area=16:9
  RESULT_VARIABLE result
  TIMEOUT 700)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
foreach(line "Demo title: frame 660,"
             "Native movie framing: full-target quad into the 16:9 area of 2560x1080 (pixel centre 0.5)"
             "Native movie draw: submitted=1, PS=PS_Movie, output_initialized=true, frame_complete=false"
             "Native movie draw: submitted=3, PS=PS_Movie, output_initialized=true, frame_complete=false")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
if(log MATCHES "Native movie draw: [^s]")
  message(FATAL_ERROR "a movie draw failed:\n${log}")
endif()
message(STATUS "the movie was framed into the 16:9 area of the 2560 x 1080 output")
