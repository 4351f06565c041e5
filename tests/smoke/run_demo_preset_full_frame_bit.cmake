# Runs the demo title on the Direct3D 12 road twice for 40 frames: with the
# default preset, whose full-frame bit alone (qel_native_full_frame off)
# puts no full frame host in place, so the frame dispatch draws, and with
# the preset "full", which leaves the full frame out. Both exit 0, neither
# logs the native frame's lines, and the two captures of frame 30 are the
# same picture.
include(${CMAKE_CURRENT_LIST_DIR}/full_frame_demo_run.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
foreach(run plan dispatch)
  set(preset_args "")
  if(run STREQUAL "dispatch")
    set(preset_args --qel_native_renderer=full)
  endif()
  run_full_frame_demo(${run} ${preset_args})
  if(log MATCHES "Native full frame dispatch:|Native full frame pass unimplemented:|Native full frame: not in this build")
    message(FATAL_ERROR "the ${run} run logged the native frame's lines:\n${log}")
  endif()
  set(log_${run} "${log}")
endforeach()
if(log_plan MATCHES "Native full frame plan:|Native full frame static world:"
   OR log_dispatch MATCHES "Native full frame plan:|Native full frame static world:")
  message(FATAL_ERROR "a run without the full frame's option drew through the frame plan:\n${log_plan}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/plan/demo-frame-30.bmp"
                        "${WORK_DIR}/dispatch/demo-frame-30.bmp"
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "frame 30 of the default preset differs from the frame dispatch's picture")
endif()
message(STATUS "the default preset drew the frame dispatch's picture without a full frame host")
