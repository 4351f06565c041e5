# Runs the demo title with its post effect on the Direct3D 12 road, the
# shader bridge, the material activation and the recorded draws (the preset
# full, the default without the full frame): its finish stage's passes go
# through the immediate draw, each post pass into its guest target, and the bloom, whose inputs
# the chain's targets hold from the second frame, is the final bloom drawn
# natively onto the ordinary output. The output is the bloom's, not the
# scene's colour under it, with the quad list and the HUD over it; exit 0.
# With the hook timings the first scene's GPU span runs from its begin
# through its resolve to the final bloom and is read back at a later begin.
# The finish stage's alpha word (the test off, its function "always") is
# the post's alone, so the post's passes make their render state and log
# it, each state once.
include(${CMAKE_CURRENT_LIST_DIR}/full_frame_demo_run.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/bmp_pixels.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
run_full_frame_demo(bloom --qel_native_shader_bridge=true --qel_native_material_activation=true
                    --qel_native_seam_draws=true --qel_demo_post_effect=true --qel_demo_readback_frame=30
                    --qel_native_renderer=full --qel_native_hook_timings=true)
foreach(line
    "Native final bloom: draws=1, initialized=false, frame_complete=false"
    "Native final bloom: draws=2, initialized=true, frame_complete=false"
    "Native post pass: VS=VS_Main, PS=PS_Bloom, viewport=0,0,1280x720, depth=0..1, reverse=false"
    "Native immediate draw: submitted=11, errors=0, "
    "Native Utility quad read back: frame=30 backend=d3d12 quad=0 "
    "Native frame GPU span: scene=1, scene_ms=")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the bloom run has no line '${line}':\n${log}")
  endif()
endforeach()
# Only post passes log the render states they make: each is the post's
# own (its alpha word among the post's words), none is made twice, and the
# drawn chain's, all channels written, is among them.
string(REGEX MATCHALL "Native render state: cached=[^\r\n]*" made "${log}")
set(keys "")
foreach(line IN LISTS made)
  if(NOT line MATCHES
     "^Native render state: cached=[1-9][0-9]*, (blend=0x10001, depth=0x0, raster=0x0, alpha=0x7, write_mask=[0-9]+, scissor=0)$")
    message(FATAL_ERROR "a post pass made a render state that is not the post's own: '${line}'\n${log}")
  endif()
  list(FIND keys "${CMAKE_MATCH_1}" seen)
  if(NOT seen EQUAL -1)
    message(FATAL_ERROR "the post made its render state twice: '${line}'\n${log}")
  endif()
  list(APPEND keys "${CMAKE_MATCH_1}")
endforeach()
list(FIND keys "blend=0x10001, depth=0x0, raster=0x0, alpha=0x7, write_mask=15, scissor=0" drawn)
if(drawn EQUAL -1)
  message(FATAL_ERROR "the post made no render state of its own for its drawn chain (made: ${keys}):\n${log}")
endif()
if(log MATCHES "\\[error\\] \\[core\\] Native immediate draw: ")
  message(FATAL_ERROR "a post pass failed:\n${log}")
endif()
string(REGEX MATCH "Native demo frame read back: frame=30 backend=d3d12 rgba=([0-9A-F]+) expected=([0-9A-F]+)" clear
       "${log}")
if(NOT clear OR CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
  message(FATAL_ERROR "the output is the scene's colour, not the bloom's:\n${clear}")
endif()
string(REGEX MATCHALL "Native Utility quad read back: frame=30 [^\n]*" quads "${log}")
foreach(quad IN LISTS quads)
  if(NOT quad MATCHES "rgba=([0-9A-F]+) expected=([0-9A-F]+)" OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
    message(FATAL_ERROR "the quad list over the bloom differs: ${quad}")
  endif()
endforeach()
bmp_near_colour("${WORK_DIR}/bloom/demo-frame-30.bmp" 640 650 ff 80 00 1 bar)
if(NOT bar)
  message(FATAL_ERROR "the HUD's bar over the bloom is ${bar_bgr} (blue green red), not its orange ff8000")
endif()
message(STATUS "the demo's bloom was drawn natively onto its output: ${clear}")
