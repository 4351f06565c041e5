# Runs the demo title on the Direct3D 11 road (or SCENE_BACKEND's) for 600
# frames with the shader bridge, the material activation and the recorded
# (seam) draws: each frame's
# output post draws the HUD's solid bar through the immediate draw with the
# middleware's XUI shaders, which the XUI brush path records natively over
# the scene's output. The path's count lines are logged, none of its
# failures; the program exits with 0.
if(NOT SCENE_BACKEND)
  set(SCENE_BACKEND d3d11)
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=${SCENE_BACKEND} --qel_demo_frames=600
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache" --qel_native_shader_bridge=true
          --qel_native_material_activation=true --qel_native_seam_draws=true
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

message(STATUS "the HUD's bar recorded natively over the scene's output")
