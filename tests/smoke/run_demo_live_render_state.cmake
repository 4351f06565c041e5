# Runs the demo title on the Direct3D 11 road (or SCENE_BACKEND's) for 600
# frames with the native material activation and its audits, the render-state audit, and the
# setter-owned render words switched off: the full scene begin's viewport
# takes its scissor switch from the device's live words ("diagnostic legacy
# reads") and the audit compares the setters' publications with them.
# The activation still matches the guest's (both audits clean, every
# check of the owned words against the live ones clean), the mesh's draw
# on odd frames blends against the audited constant blend factor, the mesh
# is read back in such a frame and captured in the colour of the guest's
# textured, tinted material, and the program exits with 0.
if(NOT SCENE_BACKEND)
  set(SCENE_BACKEND d3d11)
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# The scene goes onto the output as it is (the demo's post effect off).
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=${SCENE_BACKEND} --qel_demo_frames=600 --qel_demo_readback_frame=31
          --qel_demo_capture_frames=200 "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache"
          --qel_native_shader_bridge=true --qel_native_scene_membership_owned=true
          --qel_native_scene_sources_owned=true --qel_native_material_activation=true
          --qel_native_material_state_audit=true --qel_native_material_sampler_audit=true
          --qel_native_render_state_audit=true --qel_native_owned_render_state=false
          --qel_demo_post_effect=false
  RESULT_VARIABLE result
  TIMEOUT 900)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()

foreach(line "Native render-state consumption: owned=false, audit=true"
             "Native material activation: count=1 (native traversal/shaders/constants/samplers/state;"
             "Native material state audit: checked=4 mismatches=0"
             "Native material sampler audit: checked=4 mismatches=0"
             "Demo title: frame 600,")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
if(NOT log MATCHES "Native render-state ownership audit: device=0x82004000, publications=[0-9]+, checks=[0-9]+, missing=0, mismatches=0,")
  message(FATAL_ERROR "the render-state audit did not run clean beside the live reads:\n${log}")
endif()
# Odd frames blend the target's alpha against the constant blend alpha:
# the mesh's draw takes its factor from the setter's publication, audited
# against the device's words.
if(NOT log MATCHES "Native blend-factor audit: device=0x82004000, checks=[0-9]+, missing=0, mismatches=0")
  message(FATAL_ERROR "the mesh's draw never blended against an audited blend factor:\n${log}")
endif()
foreach(pattern "Native material (state mismatch|sampler mismatch|activation failed|activation declined)"
                "Native render-state ownership audit: [^\n]*(missing|mismatches)=[1-9]"
                "Native blend-factor audit: [^\n]*(missing|mismatches)=[1-9]"
                "Native render-state (publication|ownership audit) failed" "Native full scene begin: [^c]"
                "Native demo frame: ")
  if(log MATCHES "${pattern}")
    message(FATAL_ERROR "'${pattern}' in the log:\n${log}")
  endif()
endforeach()

# The mesh, the guest's own indexed draw, through the guest's material: its
# colour (lit from straight ahead) times the texel (50A0C8) times the tint
# (1, 0.5, 0.25), each channel within 1/255; none of its draws refused.
string(REGEX MATCH "Native demo frame centre read back: frame=31 backend=${SCENE_BACKEND} rgba=([0-9A-F]+)" mesh_line
       "${log}")
if(NOT mesh_line)
  message(FATAL_ERROR "no read-back of the mesh in frame 31 in the log:\n${log}")
endif()
set(centre "${CMAKE_MATCH_1}")
include(${CMAKE_CURRENT_LIST_DIR}/demo_material_colour.cmake)
set(mesh_colour "${DEMO_MESH_COLOUR}")
expect_material_colour("${centre}" "${mesh_colour}" "the read-back centre of frame 31")
if(log MATCHES "Native indexed upload: [^\n]*caller=0x821a51c4\\)")
  message(FATAL_ERROR "the indexed draw refused the frame's mesh:\n${log}")
endif()

# The capture of frame 200: 1280 x 720 at 24 bits, blue green red.
expect_captured_material_colour("${WORK_DIR}/demo-frame-200.bmp" "${mesh_colour}" "the capture of frame 200's centre"
                                captured)
message(STATUS "${SCENE_BACKEND}: with live render words the mesh reads back ${centre} and is captured ${captured}")
