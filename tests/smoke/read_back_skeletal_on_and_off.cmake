# Runs the demo title on Direct3D 12 twice, with the native skeletal
# routines (the defaults) and with the translated ones only, and reads
# frame 30 back from the scene back end in both: the read-back lines and
# the capture must be the same, since both roads leave the same guest
# bytes. Both runs must exit with 0.
file(REMOVE_RECURSE "${WORK_DIR}")
set(frame 30)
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
            --qel_native_scene_backend=d3d12 --qel_demo_frames=40 --qel_demo_readback_frame=${frame}
            --qel_demo_capture_frames=${frame} ${extra_args}
    RESULT_VARIABLE result
    TIMEOUT 400)
  file(READ "${WORK_DIR}/${run}/qelvane.log" log_${run})
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the ${run} run: expected exit code 0, got '${result}'\n${log_${run}}")
  endif()
  string(REGEX MATCHALL "Native demo [a-z ]+ read back: frame=${frame} backend=[^\n]*" lines_${run} "${log_${run}}")
  if(NOT log_${run} MATCHES "Native demo frame read back: frame=${frame} backend=d3d12 ")
    message(FATAL_ERROR "the ${run} run did not read frame ${frame} back on d3d12:\n${log_${run}}")
  endif()
  if(NOT EXISTS "${WORK_DIR}/${run}/demo-frame-${frame}.bmp")
    message(FATAL_ERROR "the ${run} run did not capture frame ${frame}:\n${log_${run}}")
  endif()
  file(SHA256 "${WORK_DIR}/${run}/demo-frame-${frame}.bmp" capture_${run})
endforeach()
if(NOT lines_native STREQUAL lines_guest)
  message(FATAL_ERROR "frame ${frame} read back differently:\n${lines_native}\n--- with the translated routines:\n${lines_guest}")
endif()
if(NOT capture_native STREQUAL capture_guest)
  message(FATAL_ERROR "the captures of frame ${frame} differ between the native and the translated skeletal routines")
endif()
message(STATUS "frame ${frame} read back and captured the same with and without the native skeletal routines")
