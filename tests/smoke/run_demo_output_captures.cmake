# Runs the demo title for 130 frames on the Direct3D 11 road with the scene
# and output captures on and the A/B alternation every 50 indexed frames:
# each frame's full scene drew, so the frame output counts it as an indexed
# output frame; the captures write the scene BMPs and, at the start-up
# milestones 1, 2, 3, 30, 60 and 120, the output and its scene colour, and
# the post passes their inputs; the alternation switches sides at indexed
# frames 50 and 100.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/caps")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}" --qel_demo_frames=130
          --qel_native_scene_backend=d3d11 --qel_native_renderer=world
          "--qel_native_scene_capture=${WORK_DIR_WINDOWS}/caps/run" --qel_native_output_capture_scene_color=true
          --qel_native_ab_alternate=50
  RESULT_VARIABLE result
  TIMEOUT 240)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
foreach(frame 1 2 3 30 60 120)
  foreach(kind output scene-color)
    if(NOT EXISTS "${WORK_DIR}/caps/run.${kind}.${frame}.bmp")
      message(FATAL_ERROR "no ${kind} capture of indexed frame ${frame}:\n${log}")
    endif()
  endforeach()
  if(NOT log MATCHES "Native bloom output capture: [^\n]*run\\.output\\.${frame}\\.bmp")
    message(FATAL_ERROR "the output capture of indexed frame ${frame} is not logged:\n${log}")
  endif()
endforeach()
file(GLOB outputs "${WORK_DIR}/caps/run.output.*.bmp")
list(LENGTH outputs output_count)
if(NOT output_count EQUAL 6)
  message(FATAL_ERROR "expected six output captures, found ${output_count}: ${outputs}")
endif()
foreach(scene 1 2 3)
  if(NOT EXISTS "${WORK_DIR}/caps/run.${scene}.bmp")
    message(FATAL_ERROR "scene capture ${scene} was not written:\n${log}")
  endif()
endforeach()
string(FIND "${log}" "Native output capture:" failed)
if(NOT failed EQUAL -1)
  message(FATAL_ERROR "an output capture failed:\n${log}")
endif()
# The post passes of the milestones describe their inputs and capture them:
# the first pass downsamples the scene colour.
foreach(frame 1 120)
  if(NOT log MATCHES "Native exact post input: frame=${frame}, pass=1, name=m_DiffuseTexture0_Sampler, 1280x720, view_format=[0-9]+, center=")
    message(FATAL_ERROR "the first post pass of indexed frame ${frame} did not describe its input:\n${log}")
  endif()
  set(input "${WORK_DIR}/caps/run.pass.1.PS_Downsample.input.m_DiffuseTexture0_Sampler.${frame}.bmp")
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "no capture of the first post pass's input at indexed frame ${frame}:\n${log}")
  endif()
  file(SIZE "${input}" input_size)
  if(NOT input_size EQUAL 2764854)
    message(FATAL_ERROR "${input} is not one 1280x720 picture (${input_size} bytes)")
  endif()
endforeach()
if(log MATCHES "Native exact post input range: [^\n]*nonfinite=[1-9]" OR log MATCHES "Native post input capture: ")
  message(FATAL_ERROR "a post input was not finite or its capture failed:\n${log}")
endif()
# The alternation reads the indexed output frame count: it rises by one a
# frame, and the side changes every 50.
foreach(expected "ab_alternate frame=1 native=false" "ab_alternate frame=49 native=false"
                 "ab_alternate frame=50 native=true" "ab_alternate frame=99 native=true"
                 "ab_alternate frame=100 native=false")
  string(FIND "${log}" "${expected}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'${expected}' missing from the log:\n${log}")
  endif()
endforeach()
message(STATUS "every frame was an indexed output frame; six outputs, their scene colours and post inputs captured")
