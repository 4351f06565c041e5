# The demo title's post chain drawn two ways over one scene: the native
# full frame draws the scene and leaves its post to the guest finish stage
# (qel_native_full_frame_post off), whose chain loop is either the native
# chain issuing the planned passes (qel_native_post_finish) or the title's
# own loop, its quads drawn through the draw hooks. On Direct3D 12 and on
# Direct3D 11 both give frame 30 byte for byte, tone-mapped (not the
# untouched clear colour), and the full frame's own post draws the same
# frame within 1/255, failing on no frame. Then the frame dispatch at an unlocked frame
# rate with the simulation slowed to a tenth (a console script), so that
# frames repeat their scene as a title's frames do when they outrun its
# simulation: the native chain holds the tone pass on those frames, and
# every native frame matches its plan without the held pass; and the full
# frame's post, whose frame identity repeats, holds its tone history.
file(REMOVE_RECURSE "${WORK_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/full_frame_demo_run.cmake")
# One run on the given back end, the back end's own shader cache shared by
# its runs.
function(run_demo_on backend run frames)
  run_demo_capture(${backend} ${run} ${frames} "${WORK_DIR_WINDOWS}/cache-${backend}" ${ARGN})
  set(log "${log}" PARENT_SCOPE)
endfunction()

# The preset off, so that only the switches named here choose the roads.
set(full_frame --qel_native_renderer=off --qel_native_full_frame=true --qel_native_host=true
               --qel_native_shader_bridge=true --qel_native_seam_draws=true --qel_demo_post_effect=true
               --qel_native_full_frame_post=false)
set(full_frame_post ${full_frame})
list(REMOVE_ITEM full_frame_post --qel_native_full_frame_post=false)
foreach(backend d3d12 d3d11)
  run_demo_on(${backend} native_${backend} 40 ${full_frame} --qel_native_post_finish=true)
  foreach(line
      "Native full frame post failed, guest finish stage 820B0B80 used: the full frame's post is off \\(qel_native_full_frame_post\\) \\(logged once\\)"
      "Native post finish: native_frames=8, native_bloom=8, passes=11, uninitialized_targets=0, ab_guest=0, tone_held=0, tone_unheld=0, fallbacks=\\[ \\]")
    if(NOT log MATCHES "${line}")
      message(FATAL_ERROR "the native chain's run on ${backend} has no line matching '${line}':\n${log}")
    endif()
  endforeach()
  if(log MATCHES "Native full-frame post: frames=|Native post finish fallback: reason=")
    message(FATAL_ERROR "on ${backend} the full frame's post ran, or the native chain fell back:\n${log}")
  endif()
  run_demo_on(${backend} guest_${backend} 40 ${full_frame})
  if(log MATCHES "Native post finish: native_frames=|Native full-frame post: frames=")
    message(FATAL_ERROR "the guest chain's run on ${backend} drew a native post:\n${log}")
  endif()
  # Its passes make the post's own render state, the finish stage's alpha
  # word (the test off, its function "always") set by no other draw.
  if(NOT log MATCHES "Native render state: cached=[1-9][0-9]*, blend=0x10001, [^\n]*, alpha=0x7, write_mask=15, ")
    message(FATAL_ERROR "the guest chain's run on ${backend} made no render state of its own:\n${log}")
  endif()
  set(native_bmp "${WORK_DIR}/native_${backend}/demo-frame-30.bmp")
  set(guest_bmp "${WORK_DIR}/guest_${backend}/demo-frame-30.bmp")
  file(SIZE "${native_bmp}" native_size)
  if(NOT native_size EQUAL 2764854)
    message(FATAL_ERROR "frame 30 on ${backend} is ${native_size} bytes, not one 1280x720 picture")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${native_bmp}" "${guest_bmp}" RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "on ${backend} the native chain's frame 30 differs from the guest chain's")
  endif()
  # Tone-mapped: the corner is not the clear colour as the scene holds it.
  file(READ "${native_bmp}" corner OFFSET 54 LIMIT 3 HEX)
  if(corner STREQUAL "a5405a")
    message(FATAL_ERROR "on ${backend} frame 30's corner is the untouched clear colour: no post was drawn")
  endif()
  message(STATUS "on ${backend} the native chain drew the guest chain's frame 30, byte for byte (corner ${corner})")

  # The full frame's own post over the same scene (the views draw it on
  # both roads): from its first frame on, never failing, within 1/255 of
  # the guest path's chain in every channel of every pixel.
  run_demo_on(${backend} full_${backend} 40 ${full_frame_post})
  foreach(frame 1 8)
    if(NOT log MATCHES "Native full-frame post: frames=${frame}, draws=11, owner=0x82011000, tone=0\\.18,1\\.5,0\\.8, uninitialized=0, failures=0, history_held=0")
      message(FATAL_ERROR "the full frame's post on ${backend} did not draw frame ${frame}:\n${log}")
    endif()
  endforeach()
  if(log MATCHES "Native full-frame post: [^\n]*\\(failures=|Native full frame post failed|Native post finish: native_frames=")
    message(FATAL_ERROR "the full frame's post on ${backend} failed or the guest finish stage ran:\n${log}")
  endif()
  set(full_bmp "${WORK_DIR}/full_${backend}/demo-frame-30.bmp")
  execute_process(
    COMMAND convert "${full_bmp}" "${native_bmp}" -compose difference -composite -separate -evaluate-sequence max
            -format "%[fx:round(maxima*255)]" info:
    OUTPUT_VARIABLE peak
    RESULT_VARIABLE compared
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT compared EQUAL 0 OR NOT peak MATCHES "^[0-9]+$")
    message(FATAL_ERROR "frame 30 of the full frame's post on ${backend} could not be compared ('${peak}')")
  endif()
  if(peak GREATER 1)
    message(FATAL_ERROR "on ${backend} the full frame's post differs from the guest path's chain by ${peak}/255 at frame 30")
  endif()
  message(STATUS "on ${backend} the full frame's post drew the guest path's chain within ${peak}/255")
endforeach()

# The full frame's post on repeated scenes: unlocked, the simulation at a
# tenth of its rate, the scene preload's frame identity repeats and the
# post holds its tone history. Its thousandth frame's line counts the
# holds: a loaded machine may draw the first eight more slowly than the
# simulation steps.
file(WRITE "${WORK_DIR}/slow.cfg" "timescale 0.1\n")
run_demo_on(d3d12 full_held 1010 --qel_native_renderer=native --qel_native_full_frame=true --qel_demo_post_effect=true
            --qel_native_unlock_framerate=true "--qel_exec=${WORK_DIR_WINDOWS}/slow.cfg")
if(NOT log MATCHES "Native full-frame post: frames=1000, draws=11, [^\n]*failures=0, history_held=[1-9]")
  message(FATAL_ERROR "the full frame's post held no tone history on repeated scenes:\n${log}")
endif()
if(log MATCHES "Native full-frame post: [^\n]*\\(failures=|Native full frame post failed")
  message(FATAL_ERROR "the full frame's held run's post failed:\n${log}")
endif()

# Repeated scenes: 120 frames of the frame dispatch, the chain native and
# audited, unlocked, the simulation at a tenth of its rate.
run_demo_on(d3d12 held 120 --qel_native_renderer=full --qel_demo_post_effect=true --qel_native_post_finish=true
            --qel_native_post_finish_audit=true --qel_native_unlock_framerate=true
            "--qel_exec=${WORK_DIR_WINDOWS}/slow.cfg")
if(NOT log MATCHES "Console: timescale: 0\\.10 ")
  message(FATAL_ERROR "the held run's console script did not slow the simulation:\n${log}")
endif()
string(REGEX MATCHALL "Native post finish: native_frames=[0-9]+, native_bloom=[0-9]+, passes=11, uninitialized_targets=0, ab_guest=0, tone_held=[1-9][0-9]*, tone_unheld=0, fallbacks=[^\n]*"
       held_lines "${log}")
if(NOT held_lines)
  message(FATAL_ERROR "no native frame of the held run held the tone pass:\n${log}")
endif()
if(NOT log MATCHES "Native post finish self-audit: native_frames=8, clean=8, mismatches=0, recorder_errors=0")
  message(FATAL_ERROR "the held run's native frames differ from their plans without the held pass:\n${log}")
endif()
if(log MATCHES "Native post finish (mismatch|self-audit mismatch|audit recorder)|Native post finish fallback: reason=(plan|owner|target|shaders|stack|draw2d|midway|bloom|exception)|tone_unheld=[1-9]")
  message(FATAL_ERROR "the held run's chain differed from its plan, fell back or found its tone target changed:\n${log}")
endif()
list(GET held_lines -1 last_held)
message(STATUS "repeated scenes held the tone pass: ${last_held}")
