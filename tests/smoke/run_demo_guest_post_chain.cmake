# Runs the demo title through the frame dispatch (the native full frame
# off; the preset turns the native post finish on) with its post
# techniques naming the post effect's shaders, so its own finish stage
# draws the post chain: with the audit, audited guest frames alternate with
# native ones and every audited frame matches the native plan; without it,
# the native chain replaces the chain loop. Both exit 0.
include(${CMAKE_CURRENT_LIST_DIR}/full_frame_demo_run.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
run_full_frame_demo(audit --qel_native_renderer=full --qel_demo_post_effect=true
                    --qel_native_post_finish_audit=true)
foreach(line
    "Native post finish plan: "
    "Native post finish audit: frames=1, clean=1, mismatches=0, native_unobserved_passes=0, "
    "Native post finish audit: frames=8, clean=8, mismatches=0, native_unobserved_passes=0, tone_compared=9, tone_source=live-previous-frame, ")
  if(NOT log MATCHES "${line}")
    message(FATAL_ERROR "the audit run has no line matching '${line}':\n${log}")
  endif()
endforeach()
string(REGEX MATCHALL "Native post finish plan: " plans "${log}")
list(LENGTH plans plan_lines)
if(NOT plan_lines EQUAL 2)
  message(FATAL_ERROR "the audit run logged the plan ${plan_lines} times, not twice:\n${log}")
endif()
if(log MATCHES "Native post finish mismatch|Native post finish audit recorder|Native post finish fallback: reason=(plan|owner|target|shaders|stack|draw2d|midway|bloom|exception)")
  message(FATAL_ERROR "the guest chain differs from the native plan:\n${log}")
endif()
message(STATUS "the demo's finish stage issued the planned chain")

run_full_frame_demo(native --qel_native_renderer=full --qel_demo_post_effect=true --qel_native_post_finish=true)
if(NOT log MATCHES "Native post finish: native_frames=1, native_bloom=1, passes=11, ")
  message(FATAL_ERROR "the native run drew no native chain:\n${log}")
endif()
message(STATUS "the native chain replaced the demo's chain loop")

# 600 frames with both switches: audited guest frames and native ones
# alternate, each native frame compared with its own plan; no post failure
# of either road; the frame-30 capture; exit 0.
set(DEMO_FRAMES 600)
run_full_frame_demo(long --qel_native_renderer=full --qel_demo_post_effect=true --qel_native_post_finish=true
                    --qel_native_post_finish_audit=true)
foreach(line
    "Native post finish: native_frames=8, native_bloom=8, passes=11, "
    "Native post finish audit: frames=8, clean=8, mismatches=0, native_unobserved_passes=0, "
    "Native post finish self-audit: native_frames=8, clean=8, mismatches=0, recorder_errors=0")
  if(NOT log MATCHES "${line}")
    message(FATAL_ERROR "the 600-frame run has no line matching '${line}':\n${log}")
  endif()
endforeach()
if(log MATCHES "Native post finish (mismatch|self-audit mismatch|audit recorder)|Native post finish fallback: reason=(plan|owner|target|shaders|stack|draw2d|midway|bloom|exception)|Native full-frame post: [^\n]*\\(failures=|Native full frame post failed")
  message(FATAL_ERROR "the 600-frame run's post failed or differed from its plan:\n${log}")
endif()
message(STATUS "600 frames alternated audited guest frames with native ones")

# 600 frames of the native full frame's own post: eleven native draws a
# frame from the first on (the scene's HDR texture is made with its
# surfaces), never a failure.
run_full_frame_demo(full_long --qel_native_full_frame=true --qel_native_host=true --qel_native_shader_bridge=true
                    --qel_demo_post_effect=true)
foreach(frame 1 8)
  if(NOT log MATCHES "Native full-frame post: frames=${frame}, draws=11, owner=0x82011000, tone=0.18,1.5,0.8, uninitialized=0, failures=0, ")
    message(FATAL_ERROR "the 600-frame full-frame run drew no native post on its frame ${frame}:\n${log}")
  endif()
endforeach()
if(log MATCHES "Native full-frame post: [^\n]*failures=[1-9]|Native full-frame post: [^\n]*\\(failures=|Native full frame post failed|Native post finish fallback: reason=")
  message(FATAL_ERROR "the 600-frame full-frame run's post failed:\n${log}")
endif()
message(STATUS "600 frames of the native full frame's post")
