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
    "Native post finish audit: frames=1, clean=1, mismatches=0, "
    "Native post finish audit: frames=8, clean=8, mismatches=0, ")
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
