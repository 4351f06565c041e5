# One run of the demo title on `backend` for `frames` frames with the
# options in ARGN, into ${WORK_DIR}/<run>, its shader cache in the Windows
# folder `cache`: it must exit 0 and capture frame 30. Sets `log` to the
# run's log.
function(run_demo_capture backend run frames cache)
  file(MAKE_DIRECTORY "${WORK_DIR}/${run}")
  execute_process(
    COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}/${run}"
            "--log_file=${WORK_DIR_WINDOWS}/${run}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
            --qel_native_scene_backend=${backend} --qel_demo_frames=${frames} --qel_demo_capture_frames=30
            "--qel_native_cache_dir=${cache}" ${ARGN}
    RESULT_VARIABLE result
    TIMEOUT 240)
  file(READ "${WORK_DIR}/${run}/qelvane.log" run_log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the ${run} run: expected exit code 0, got '${result}'\n${run_log}")
  endif()
  # A thread that fails while the program ends does not change its exit code.
  if(run_log MATCHES "\\[critical\\] \\[core\\] QELVANE [^\n]* crashed: ")
    message(FATAL_ERROR "the ${run} run crashed, though it ended with 0:\n${run_log}")
  endif()
  if(NOT EXISTS "${WORK_DIR}/${run}/demo-frame-30.bmp")
    message(FATAL_ERROR "the ${run} run did not capture frame 30:\n${run_log}")
  endif()
  set(log "${run_log}" PARENT_SCOPE)
endfunction()

# One 40-frame run (DEMO_FRAMES frames when set) of the demo title on the
# Direct3D 12 road with the options in ARGN, into ${WORK_DIR}/<run>: it
# must exit 0 and capture frame 30. Sets `log` to the run's log.
function(run_full_frame_demo run)
  set(frames 40)
  if(DEFINED DEMO_FRAMES)
    set(frames ${DEMO_FRAMES})
  endif()
  run_demo_capture(d3d12 ${run} ${frames} "${WORK_DIR_WINDOWS}/cache" ${ARGN})
  set(log "${log}" PARENT_SCOPE)
endfunction()
