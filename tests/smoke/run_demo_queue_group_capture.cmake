# Runs the demo title on the Direct3D 11 road for 900 frames with the
# published queue groups' switches, the geometry handoff left to the guest's
# setters (not deferred). Each group's first object is its published draw,
# which gives the group its shader pair; the second object of group 1
# carries a register beside its world, so it is not world-only and takes
# the capture route: its parameters copied to the device, its material
# captured from the pair's live bindings (the group's own, as only the
# matrices moved), and from the next frame its world the published one.
# A capture of frame 800 shows both queue quads.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d11 --qel_demo_frames=900 --qel_demo_capture_frames=800
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache"
          --qel_native_shader_bridge=true --qel_native_render_registry=true --qel_native_frame_dispatch=true
          --qel_native_scene_static_walk=true --qel_native_scene_tree_published=true
          --qel_native_scene_group_order=true --qel_native_scene_visibility=true --qel_native_scene_tree=true
          --qel_native_bucket_dispatch=true --qel_native_static_world_pass=true --qel_native_scene_queued=true
          --qel_native_scene_geometry_owned=true --qel_native_scene_selection_owned=true
          --qel_native_scene_camera_owned=true --qel_native_scene_material_owned=true --qel_native_scene_preload=true
          --qel_native_scene_activation_owned=true
          --qel_native_scene_material_deferred=true --qel_native_scene_membership_owned=true
          --qel_native_scene_sources_owned=true --qel_native_material_activation=true
          --qel_native_render_state_audit=true --qel_native_scene_instance_owned=true
          --qel_native_scene_transform_audit=true
  RESULT_VARIABLE result
  TIMEOUT 400)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
foreach(line "Native queued scene capture: captures=1 reused=1 published_worlds=0"
             "Native queued scene capture: captures=2 reused=2 published_worlds=1"
             "Native static group execution: group=0x8202d0c0 completed=true recorded_batches=2 "
             "Demo title: frame 900,")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
foreach(pattern "Native scene direct retry" "completed=false" "Native instance metadata mismatch"
                "override \"sub_821D96D8\" failed")
  if(log MATCHES "${pattern}")
    message(FATAL_ERROR "'${pattern}' in the log:\n${log}")
  endif()
endforeach()
# The capture: 1280 x 720 at 24 bits, rows top to bottom, blue green red.
set(bmp "${WORK_DIR}/demo-frame-800.bmp")
if(NOT EXISTS "${bmp}")
  message(FATAL_ERROR "frame 800 was not captured to ${bmp}:\n${log}")
endif()
foreach(place "535;394" "743;394")
  list(GET place 0 x)
  list(GET place 1 y)
  math(EXPR at "54 + (${y} * 1280 + ${x}) * 3")
  file(READ "${bmp}" bgr OFFSET ${at} LIMIT 3 HEX)
  foreach(channel "4;30" "2;D0" "0;50")
    list(GET channel 0 offset)
    list(GET channel 1 wanted)
    string(SUBSTRING "${bgr}" ${offset} 2 read)
    math(EXPR difference "0x${read} - 0x${wanted}")
    if(difference GREATER 1 OR difference LESS -1)
      message(FATAL_ERROR "the capture of frame 800 shows ${bgr} (blue green red) at (${x}, ${y}), not a queue quad's 30D050")
    endif()
  endforeach()
endforeach()
