# Runs the demo title on the Direct3D 11 road with scene sample counts the
# renderer refuses: 3 (never a count) and 2 (which the device may not make).
# A refused full scene begin is told once with its reason, each frame still
# ends and is presented, the program exits with 0, and no library's lookup
# text reaches the log. Where the device makes two samples, the scene is
# allocated with them and drawn.
function(run_with_samples samples)
  set(dir "${WORK_DIR}/msaa${samples}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  execute_process(
    COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}/msaa${samples}"
            "--log_file=${WORK_DIR_WINDOWS}/msaa${samples}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
            --qel_demo_frames=70 --qel_native_scene_backend=d3d11 --qel_native_renderer=world
            --qel_native_msaa=${samples}
    RESULT_VARIABLE result
    TIMEOUT 180)
  file(READ "${dir}/qelvane.log" log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "msaa ${samples}: expected exit code 0, got '${result}'\n${log}")
  endif()
  foreach(absent "unordered_map" "invalid unordered_map" "sample count unavailable")
    string(FIND "${log}" "${absent}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "msaa ${samples}: '${absent}' in the log:\n${log}")
    endif()
  endforeach()
  if(NOT log MATCHES "Demo title: frame 60,")
    message(FATAL_ERROR "msaa ${samples}: the frames did not go on:\n${log}")
  endif()
  set(log "${log}" PARENT_SCOPE)
endfunction()

run_with_samples(3)
string(REGEX MATCHALL "Native full scene begin: native MSAA must be 0 \\(game default\\), 1 \\(off\\), 2 or 4 \\["
       refused "${log}")
list(LENGTH refused refused_count)
if(NOT refused_count EQUAL 1)
  message(FATAL_ERROR "msaa 3: expected the refused begin told once, found ${refused_count}:\n${log}")
endif()
if(NOT log MATCHES "Native ordinary output pending: scene owner 0x82011000 has no native scene")
  message(FATAL_ERROR "msaa 3: the output does not say there is no scene:\n${log}")
endif()

run_with_samples(2)
if(log MATCHES "Native full scene allocated: owner=0x82011000, 1280x720, samples=2,")
  if(NOT log MATCHES "Native full scene end: count=5,")
    message(FATAL_ERROR "msaa 2: the two-sample scene was made but not ended:\n${log}")
  endif()
  message(STATUS "two samples: the device made the scene and drew into it")
else()
  if(NOT log MATCHES "the d3d11 scene back end cannot make 2-sample scene targets \\(colour format 10, depth format 20\\)")
    message(FATAL_ERROR "msaa 2: the refusal does not name the count and formats:\n${log}")
  endif()
  # Its first line only: the repeats say how often.
  string(REGEX MATCHALL "frames go on without a native scene \\[" refused "${log}")
  list(LENGTH refused refused_count)
  if(NOT refused_count EQUAL 1)
    message(FATAL_ERROR "msaa 2: expected the refusal told once, found ${refused_count}:\n${log}")
  endif()
  message(STATUS "two samples: the device cannot make them, which the log tells once")
endif()
