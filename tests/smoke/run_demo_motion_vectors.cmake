# Runs the demo title with the native full frame and its motion vectors for
# 1,200 frames with the history-mask debug view: every view records its
# motion target (the first view resets with reason first, the next ones
# continue), the counters' line is written for the first records and the
# thousandth, the camera's cut resets with reason cut, the moving models'
# velocity records are drawn, frame 600 is captured and the run exits 0.
# The captures show the history mask over the output: green (0, 0.6, 0)
# where the history holds (frames 456 and 600), red (0.7, 0, 0) on the
# frames whose camera cut reset it (457, where the second view turns half
# round, and 458, where it turns back). The demo's post techniques name the
# post effect's shaders, so the native post draws the output and the HUD's
# phases draw over the debug view: the HUD's orange bar stays on top.
include("${CMAKE_CURRENT_LIST_DIR}/bmp_pixels.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d12 --qel_demo_frames=1200 --qel_demo_capture_frames=456,457,458,600
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache" --qel_native_full_frame=true --qel_native_host=true
          --qel_native_shader_bridge=true --qel_native_motion_vectors=true --qel_native_motion_vectors_debug=2
          --qel_demo_post_effect=true
  RESULT_VARIABLE result
  TIMEOUT 840)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
if(NOT EXISTS "${WORK_DIR}/demo-frame-600.bmp")
  message(FATAL_ERROR "frame 600 was not captured:\n${log}")
endif()
if(log MATCHES "Native motion vectors declined")
  message(FATAL_ERROR "the motion vectors were declined:\n${log}")
endif()
if(NOT log MATCHES "Native motion vectors: records=1 resets=1 last_reset=first declined=0 ")
  message(FATAL_ERROR "the first view did not record its motion target with reason first:\n${log}")
endif()
if(NOT log MATCHES "Native motion vectors: records=2 resets=[0-9]+ last_reset=[a-z]+ declined=0 ")
  message(FATAL_ERROR "the second view did not record its motion target:\n${log}")
endif()
if(NOT log MATCHES "Native motion vectors: records=1000 resets=[0-9]+ last_reset=none declined=0 ")
  message(FATAL_ERROR "the thousandth view did not continue its history:\n${log}")
endif()
# Frame 457 of each lap the second view stands turned half round and the
# frame after it turns back: two resets with reason cut before the
# thousandth record. Every scene's views count it once.
string(REGEX MATCH
       "Native motion vectors: records=1000 resets=[0-9]+ last_reset=none declined=0 velocity_draws=([0-9]+) instances=([0-9]+) skipped=([0-9]+) this_view_velocity=([0-9]+) scenes=([0-9]+) reasons first/gap/viewport/size/cut/invalid=[0-9]+/[0-9]+/[0-9]+/[0-9]+/([0-9]+)/([0-9]+)"
       thousandth "${log}")
if(NOT thousandth)
  message(FATAL_ERROR "the thousandth record's line is not whole:\n${log}")
endif()
set(velocity "${CMAKE_MATCH_1}")
set(instances "${CMAKE_MATCH_2}")
set(skipped "${CMAKE_MATCH_3}")
set(this_view "${CMAKE_MATCH_4}")
set(scenes "${CMAKE_MATCH_5}")
set(cuts "${CMAKE_MATCH_6}")
set(invalid "${CMAKE_MATCH_7}")
# The turning box is drawn again with its previous world in every view:
# the models pass's velocity records reach the pass, none skipped; the
# dummy's swaying sphere parts go as instanced runs of one part.
if(velocity LESS 1000 OR this_view LESS 1 OR NOT skipped EQUAL 0)
  message(FATAL_ERROR "the moving models gave no velocity draws, or some were skipped:\n${thousandth}")
endif()
if(instances LESS 1)
  message(FATAL_ERROR "the moving sphere parts gave no instanced velocity draws:\n${thousandth}")
endif()
if(cuts LESS 2)
  message(FATAL_ERROR "the camera's cut gave ${cuts} resets with reason cut, not 2:\n${thousandth}")
endif()
if(NOT invalid EQUAL 0)
  message(FATAL_ERROR "a view's camera was taken as invalid:\n${thousandth}")
endif()
if(scenes LESS 1 OR scenes GREATER 1000)
  message(FATAL_ERROR "the scenes counter (${scenes}) does not count the recorded scenes:\n${thousandth}")
endif()
foreach(frame_colour "456;00;99;00" "457;b3;00;00" "458;b3;00;00" "600;00;99;00")
  list(GET frame_colour 0 frame)
  list(GET frame_colour 1 red)
  list(GET frame_colour 2 green)
  list(GET frame_colour 3 blue)
  set(bmp "${WORK_DIR}/demo-frame-${frame}.bmp")
  if(NOT EXISTS "${bmp}")
    message(FATAL_ERROR "frame ${frame} was not captured:\n${log}")
  endif()
  # Away from the HUD's bar and text.
  foreach(point "640;360" "100;100" "1180;100" "100;560" "1180;560")
    list(GET point 0 x)
    list(GET point 1 y)
    bmp_near_colour("${bmp}" ${x} ${y} ${red} ${green} ${blue} 1 near)
    if(NOT near)
      message(FATAL_ERROR "frame ${frame}'s history mask at ${x},${y} is ${near_bgr} (blue green red), not ${red}${green}${blue}")
    endif()
  endforeach()
  bmp_near_colour("${bmp}" 640 650 ff 80 00 1 bar)
  if(NOT bar)
    message(FATAL_ERROR "frame ${frame}'s HUD bar is ${bar_bgr} (blue green red), not its orange ff8000 over the debug view")
  endif()
endforeach()
message(STATUS "the motion vectors were recorded over 1,200 frames: ${thousandth}")
