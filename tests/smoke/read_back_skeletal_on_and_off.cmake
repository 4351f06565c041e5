# Runs the demo title on Direct3D 12 twice, with the native skeletal
# routines (the defaults) and with the translated ones only, the model pass
# drawing the render helper's models, the skinned strip natively on the
# palette its node worlds pose. Frame 30 is read back from the scene back
# end in both: the read-back lines and the capture must be the same, since
# both roads leave the same guest bytes. At frame 60 the title's line names
# the same hash for the strip's poses and for the node worlds, in both runs
# alike. At frame 540 the model pass draws the strip natively in both (its
# line counts native draws, the strip never falls back); the strip shows at
# 2,000 pixels or more of its colour, and the translated routines' capture
# is the native one there and everywhere else. Both runs must exit with 0.
include(${CMAKE_CURRENT_LIST_DIR}/model_pass_switches.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/strip_pixels.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
set(frame 30)
set(pose_frame 60)
set(strip_frame 540)
set(strip_instance 0x820940c0)
math(EXPR frames "${strip_frame} + 10")

foreach(run native guest)
  file(MAKE_DIRECTORY "${WORK_DIR}/${run}")
  set(extra_args)
  if(run STREQUAL "guest")
    set(extra_args --qel_native_skeletal_eval=false --qel_native_skeletal_propagation=false
                   --qel_native_skeletal_matrix=false)
  endif()
  execute_process(
    COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}/${run}"
            "--log_file=${WORK_DIR_WINDOWS}/${run}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
            "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/${run}/cache" --qel_native_scene_backend=d3d12
            --qel_demo_frames=${frames} --qel_demo_readback_frame=${frame}
            --qel_demo_capture_frames=${frame},${strip_frame} ${MODEL_PASS_SWITCHES} --qel_native_model_pass=true
            --qel_native_model_pass_skinned=true ${extra_args}
    RESULT_VARIABLE result
    TIMEOUT 400)
  file(READ "${WORK_DIR}/${run}/qelvane.log" log_${run})
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the ${run} run: expected exit code 0, got '${result}'\n${log_${run}}")
  endif()
  if(NOT EXISTS "${WORK_DIR}/${run}/demo-frame-${strip_frame}.bmp")
    message(FATAL_ERROR "the ${run} run did not capture frame ${strip_frame}:\n${log_${run}}")
  endif()
  require_native_strip("${log_${run}}" ${strip_instance} "the ${run} run")
  string(REGEX MATCHALL "Native demo [a-z ]+ read back: frame=${frame} backend=[^\n]*" lines_${run} "${log_${run}}")
  if(NOT log_${run} MATCHES "Native demo frame read back: frame=${frame} backend=d3d12 ")
    message(FATAL_ERROR "the ${run} run did not read frame ${frame} back on d3d12:\n${log_${run}}")
  endif()
  if(NOT EXISTS "${WORK_DIR}/${run}/demo-frame-${frame}.bmp")
    message(FATAL_ERROR "the ${run} run did not capture frame ${frame}:\n${log_${run}}")
  endif()
  file(SHA256 "${WORK_DIR}/${run}/demo-frame-${frame}.bmp" capture_${run})
  if(NOT log_${run} MATCHES "Demo title: skeletal frame ${pose_frame}: strip poses=([0-9A-F]+) node worlds=([0-9A-F]+)")
    message(FATAL_ERROR "the ${run} run has no line on the strip's poses at frame ${pose_frame}:\n${log_${run}}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
    message(FATAL_ERROR "the ${run} run did not pose the strip from the node worlds: ${CMAKE_MATCH_0}")
  endif()
  set(poses_${run} "${CMAKE_MATCH_1}")
endforeach()
if(NOT poses_native STREQUAL poses_guest)
  message(FATAL_ERROR "the strip's poses differ at frame ${pose_frame}: ${poses_native} natively, ${poses_guest} translated")
endif()
if(NOT lines_native STREQUAL lines_guest)
  message(FATAL_ERROR "frame ${frame} read back differently:\n${lines_native}\n--- with the translated routines:\n${lines_guest}")
endif()
if(NOT capture_native STREQUAL capture_guest)
  message(FATAL_ERROR "the captures of frame ${frame} differ between the native and the translated skeletal routines")
endif()

set(strip "${WORK_DIR}/demo-frame-${strip_frame}-strip.png")
strip_mask("${WORK_DIR}/native/demo-frame-${strip_frame}.bmp" "${strip}" 2000 strip_pixels)
compare_over_mask("${WORK_DIR}/native/demo-frame-${strip_frame}.bmp" "${WORK_DIR}/guest/demo-frame-${strip_frame}.bmp"
                  "${strip}" strip_peak)
if(NOT strip_peak EQUAL 0)
  message(FATAL_ERROR "the strip's ${strip_pixels} pixels of frame ${strip_frame} differ by up to ${strip_peak}/255 "
                      "between the native and the translated skeletal routines")
endif()
file(SHA256 "${WORK_DIR}/native/demo-frame-${strip_frame}.bmp" strip_capture_native)
file(SHA256 "${WORK_DIR}/guest/demo-frame-${strip_frame}.bmp" strip_capture_guest)
if(NOT strip_capture_native STREQUAL strip_capture_guest)
  message(FATAL_ERROR "the captures of frame ${strip_frame} differ between the native and the translated skeletal "
                      "routines outside the strip")
endif()
message(STATUS "frame ${frame} read back and captured the same with and without the native skeletal routines; "
               "the natively drawn strip's ${strip_pixels} pixels of frame ${strip_frame} the same")
