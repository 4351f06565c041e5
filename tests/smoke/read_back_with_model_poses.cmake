# Runs the demo title on Direct3D 12 twice, first without, then with the
# model publications and the render registry, and reads frame 30 back in
# both: with the registry on, the pose lines name the ten registered
# models, and frame 30 (its read-back lines and its capture) is that of the
# run without within 1/255 a channel. The clear colour changes from frame to
# frame, so only the same frame of both runs is compared. The default preset
# publishes the models itself (its model pass draws them), so both runs take
# the world preset, which leaves them to the options.
file(REMOVE_RECURSE "${WORK_DIR}")
set(frame 30)
foreach(run plain model_poses)
  file(MAKE_DIRECTORY "${WORK_DIR}/${run}")
  set(extra_args)
  if(run STREQUAL "model_poses")
    set(extra_args --qel_native_model_publication=true --qel_native_render_registry=true)
  endif()
  execute_process(
    COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}/${run}"
            "--log_file=${WORK_DIR_WINDOWS}/${run}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
            --qel_native_scene_backend=d3d12 --qel_native_renderer=world --qel_demo_frames=40 --qel_demo_readback_frame=${frame}
            --qel_demo_capture_frames=${frame} ${extra_args}
    RESULT_VARIABLE result
    TIMEOUT 400)
  file(READ "${WORK_DIR}/${run}/qelvane.log" log_${run})
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the ${run} run: expected exit code 0, got '${result}'\n${log_${run}}")
  endif()
  string(REGEX MATCHALL "Native demo [a-z ]+ read back: frame=${frame} backend=[^\n]*" lines_${run} "${log_${run}}")
  list(LENGTH lines_${run} count)
  if(count LESS 2 OR NOT log_${run} MATCHES "Native demo frame read back: frame=${frame} backend=d3d12 ")
    message(FATAL_ERROR "the ${run} run did not read frame ${frame} back on d3d12:\n${log_${run}}")
  endif()
  if(NOT EXISTS "${WORK_DIR}/${run}/demo-frame-${frame}.bmp")
    message(FATAL_ERROR "the ${run} run did not capture frame ${frame}:\n${log_${run}}")
  endif()
endforeach()

# The registry ran in the second run only: the thirteen models registered,
# their poses published.
if(log_plain MATCHES "Native model poses:|Native tracked model layout:"
   OR NOT log_plain MATCHES "Native renderer: preset=world on=[^\n]* off=\\[model_publication,")
  message(FATAL_ERROR "the run without the registry published models:\n${log_plain}")
endif()
if(NOT log_model_poses MATCHES "Native tracked model layout: [^\n]* layouts=13 "
   OR NOT log_model_poses MATCHES "Native model poses: [^\n]* published=12 registered=13 pose_failures=0\n")
  message(FATAL_ERROR "the registry did not register and publish the thirteen models:\n${log_model_poses}")
endif()
if(log_model_poses MATCHES "Native model pose publication failed")
  message(FATAL_ERROR "a pose publication failed:\n${log_model_poses}")
endif()

# Each read-back line of both runs: the same text, each RRGGBBAA word within
# 1 a channel.
list(LENGTH lines_plain count)
list(LENGTH lines_model_poses count_with)
if(NOT count EQUAL count_with)
  message(FATAL_ERROR "frame ${frame}: ${count} read-back lines without the registry, ${count_with} with it:\n${log_model_poses}")
endif()
string(REPEAT "[0-9A-F]" 8 word_pattern)
math(EXPR last "${count} - 1")
foreach(at RANGE ${last})
  list(GET lines_plain ${at} plain)
  list(GET lines_model_poses ${at} with)
  string(REGEX REPLACE "=${word_pattern} " "= " plain_text "${plain} ")
  string(REGEX REPLACE "=${word_pattern} " "= " with_text "${with} ")
  string(REGEX MATCHALL "=${word_pattern} " plain_words "${plain} ")
  string(REGEX MATCHALL "=${word_pattern} " with_words "${with} ")
  list(LENGTH plain_words words)
  set(same TRUE)
  if(NOT plain_text STREQUAL with_text)
    set(same FALSE)
  endif()
  if(words GREATER 0)
    math(EXPR last_word "${words} - 1")
    foreach(word RANGE ${last_word})
      list(GET plain_words ${word} a)
      list(GET with_words ${word} b)
      foreach(channel 1 3 5 7)
        string(SUBSTRING "${a}" ${channel} 2 a_channel)
        string(SUBSTRING "${b}" ${channel} 2 b_channel)
        math(EXPR difference "0x${a_channel} - 0x${b_channel}")
        if(difference GREATER 1 OR difference LESS -1)
          set(same FALSE)
        endif()
      endforeach()
    endforeach()
  endif()
  if(NOT same)
    message(FATAL_ERROR "frame ${frame} read back differently with the registry:\n  ${plain}\n  ${with}")
  endif()
endforeach()

# The captures, pixel by pixel: the largest difference of any channel.
execute_process(
  COMMAND convert "${WORK_DIR}/plain/demo-frame-${frame}.bmp" "${WORK_DIR}/model_poses/demo-frame-${frame}.bmp"
          -compose difference -composite -separate -evaluate-sequence max -format "%[fx:round(maxima*255)]" info:
  OUTPUT_VARIABLE peak
  RESULT_VARIABLE compared
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT compared EQUAL 0 OR NOT peak MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the captures of frame ${frame} could not be compared ('${peak}')")
endif()
if(peak GREATER 1)
  message(FATAL_ERROR "the captures of frame ${frame} differ by up to ${peak}/255 with the registry")
endif()
message(STATUS "frame ${frame} with the registry: ${count} read-back lines and the capture within ${peak}/255 of the run without")
