# Runs the demo title on the Direct3D 11 road for 600 frames with the read-
# back switches of the long run and --qel_native_instance_motion_trace=300:
# the static groups' materials are preloaded from their published
# parameters, the mesh material's activation uploads its constants
# (including its global view and palette) without a parameter error, the
# palette is named once by the trace and summarised after 300 scene frames,
# the static groups' materials are published with the model passes' cached
# programs, the mesh (the guest's own indexed draw) still reads back and is
# captured in the colour of the guest's material, and the program exits
# with 0.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# The scene goes onto the output as it is (the demo's post effect off).
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d11 --qel_demo_frames=600 --qel_demo_readback_frame=30
          --qel_demo_capture_frames=200 "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache"
          --qel_native_shader_bridge=true --qel_native_instance_motion_trace=300
          --qel_native_render_registry=true --qel_native_frame_dispatch=true --qel_native_scene_static_walk=true
          --qel_native_scene_tree_published=true --qel_native_scene_group_order=true
          --qel_native_scene_visibility=true --qel_native_scene_tree=true --qel_native_bucket_dispatch=true
          --qel_native_static_world_pass=true --qel_native_scene_queued=true --qel_native_scene_geometry_owned=true
          --qel_native_scene_selection_owned=true --qel_native_scene_camera_owned=true
          --qel_native_scene_material_owned=true --qel_native_scene_preload=true
          --qel_native_scene_geometry_deferred=true --qel_native_scene_activation_owned=true
          --qel_native_scene_material_deferred=true
          --qel_demo_post_effect=false
  RESULT_VARIABLE result
  TIMEOUT 360)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()

foreach(pattern
        "Native scene material preload: groups=4 ready=4 loaded=4 reused=0 constants=[0-9]+ unchanged=[0-9]+ deferred=0 \\(owned inputs; pass state still explicit\\)"
        "Native shader bridge: activation=[0-9]+, VS=0x82028500, PS=0x82028580, resolved=true, misses=0, uploads=[1-9][0-9]*, optimized_out=[0-9]+, parameter_errors=0,"
        "Native palette identity: record=0x82028620 data=0x82028690 registers=4 first=12 global=1 bytes=64\n"
        "Native palette motion: record=0x82028620 data=0x82028690 registers=4 samples=[1-9][0-9]* changes=0 same_frame_changes=0\n"
        "Native palette motion: complete frames=300 sources=1\n"
        "Native scene group material from the model passes: group=0x8201d380 material=0x82020200 constants=2 textures=0 states=2 samplers=0 "
        "Native scene group material from the model passes: group=0x8202d080 material=0x82031200 constants=2 textures=0 states=0 samplers=0 "
        # The second queue group's material carries one scissor state.
        "Native scene group material from the model passes: group=0x8202d0c0 material=0x82031480 constants=2 textures=0 states=1 samplers=0 "
        "Native scene group material from the model passes: group=0x82032000 material=0x82032580 constants=2 textures=0 states=0 samplers=0 "
        "Demo title: frame 600,")
  if(NOT log MATCHES "${pattern}")
    message(FATAL_ERROR "no line matching '${pattern}' in the log:\n${log}")
  endif()
endforeach()
string(REGEX MATCHALL "Native palette identity: " identities "${log}")
list(LENGTH identities identity_count)
string(REGEX MATCHALL "Native palette motion: complete" summaries "${log}")
list(LENGTH summaries summary_count)
if(NOT identity_count EQUAL 1 OR NOT summary_count EQUAL 1)
  message(FATAL_ERROR "the palette was named ${identity_count} and summarised ${summary_count} times, not once each:\n${log}")
endif()
# The variant queue group's pass binds the variant program the title
# published for it: its draws are native, none refused for its pair.
foreach(pattern "Native indexed upload: indexed shader changed outside material activation"
                "Native model pass program refresh failed"
                "Native scene group material keeps the preload's program"
                "Native parameter bridge: ")
  if(log MATCHES "${pattern}")
    message(FATAL_ERROR "'${pattern}' in the log:\n${log}")
  endif()
endforeach()

# The mesh through the guest's material, read back and captured.
string(REGEX MATCH "Native demo frame centre read back: frame=30 backend=d3d11 rgba=([0-9A-F]+)" mesh_line "${log}")
if(NOT mesh_line)
  message(FATAL_ERROR "no read-back of the mesh in frame 30 in the log:\n${log}")
endif()
set(centre "${CMAKE_MATCH_1}")
include(${CMAKE_CURRENT_LIST_DIR}/demo_material_colour.cmake)
set(mesh_colour "${DEMO_MESH_COLOUR}")
expect_material_colour("${centre}" "${mesh_colour}" "the read-back centre of frame 30")
expect_captured_material_colour("${WORK_DIR}/demo-frame-200.bmp" "${mesh_colour}" "the capture of frame 200's centre"
                                captured)
message(STATUS "the palette traced over 300 frames; the mesh reads back ${centre} and is captured ${captured}")
