# Runs the demo title on the Direct3D 11 road for 120 frames with the view
# meshes drawn directly on the context, a capture prefix and the colour
# probe on the frame's centre: the clip probe replays the first view draw's
# vertices once a shader pair and raster state, the colour probe reads the scene after each draw until its
# budget of three scans is spent, and the scene captures measure the depth
# and count the view draws' occlusion queries; exit code 0.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d11 --qel_demo_frames=120
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache" --qel_native_shader_bridge=true
          --qel_native_material_activation=true --qel_native_seam_draws=false
          "--qel_native_scene_capture=${WORK_DIR_WINDOWS}/probe" --qel_native_output_capture_limit=0
          --qel_native_probe_x=640 --qel_native_probe_y=360 --qel_native_probe_draw_limit=3
  RESULT_VARIABLE result
  TIMEOUT 600)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
foreach(line "Native indexed input: draw=1, primitive=4, "
             "Native invalid RGB probe exhausted: draws=3, next_output_candidate="
             "Demo title: frame 120,")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
# The scene captures: the depth read-back's figures, and the occlusion
# queries of the view draws.
if(NOT log MATCHES "Native scene depth diagnostic: changed_pixels=[0-9]+, top/middle/bottom=[0-9]+/[0-9]+/[0-9]+, min=[-0-9.e]+, max=[-0-9.e]+, nonfinite=0")
  message(FATAL_ERROR "no depth diagnostic of a scene capture:\n${log}")
endif()
if(log MATCHES "no depth-coverage claim" OR NOT log MATCHES "Native visibility coverage: queries=[1-9][0-9]*, unavailable=")
  message(FATAL_ERROR "a scene capture without its depth or its visibility queries:\n${log}")
endif()
if(log MATCHES "Native invalid RGB frame:")
  message(FATAL_ERROR "the colour probe found an invalid colour in the demo's scene:\n${log}")
endif()
# One probe a key (shader pair, raster and depth words): the frame's few
# keys, not one a draw.
string(REGEX MATCHALL "Native clip probe: " probes "${log}")
list(LENGTH probes probe_lines)
if(probe_lines LESS 1 OR probe_lines GREATER 24)
  message(FATAL_ERROR "expected one to 24 clip probe lines, found ${probe_lines}:\n${log}")
endif()
if(log MATCHES "\\[error\\] \\[core\\] Native clip probe: ")
  message(FATAL_ERROR "a clip probe failed:\n${log}")
endif()
if(NOT log MATCHES "Native clip probe: VS=0x[0-9a-f]+ [^,]*, PS=0x[0-9a-f]+ [^,]*, raster=0x[0-9a-f]+, depth=0x[0-9a-f]+, first=0, base=0, vertices=[369]")
  message(FATAL_ERROR "no clip probe of the view draw:\n${log}")
endif()
foreach(line "Native clip vertex: index=0, xyzw=" "Native clip input: index=0, xyz=")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
message(STATUS "the clip probe replayed the view draw; the colour probe spent its three scans")
