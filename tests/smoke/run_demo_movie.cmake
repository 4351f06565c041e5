# Runs the demo title on the Direct3D 11 road (or SCENE_BACKEND's) for 660
# frames with the shader bridge, the material activation and the recorded
# (seam) draws. From frame 610 the title plays a 30-frame movie: its
# decoder locks and writes its Y, U and V planes, which the upload copies
# into native planes, and the output post draws each frame as one fan
# quad with the middleware's movie shaders, which the movie path records
# natively over the scene's output. The path's own lines are logged, none
# of its failures; the first movie frame's capture holds the decoded
# picture converted by the movie effect; the program exits with 0.
if(NOT SCENE_BACKEND)
  set(SCENE_BACKEND d3d11)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/bmp_pixels.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/capture")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=${SCENE_BACKEND} --qel_demo_frames=660
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache" --qel_native_shader_bridge=true
          --qel_native_material_activation=true --qel_native_seam_draws=true
          "--qel_native_scene_capture=${WORK_DIR_WINDOWS}/capture/run"
  RESULT_VARIABLE result
  TIMEOUT 700)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()

foreach(line "Demo title: frame 660,"
             "Native movie plane upload: owner=0x82092000, buffer=0, plane=0, texture=0x82092300, 1280x720, pitch=1280,"
             "Native movie plane upload: owner=0x82092000, buffer=0, plane=1, texture=0x82092340, 640x360, pitch=768,"
             "Native movie plane upload: owner=0x82092000, buffer=0, plane=2, texture=0x82092380, 640x360, pitch=768,"
             "Native movie plane upload: owner=0x82092000, buffer=1, plane=0, texture=0x820923c0, 1280x720,"
             "Native movie draw: submitted=1, PS=PS_Movie, output_initialized=true, frame_complete=false"
             "Native movie draw: submitted=26, PS=PS_Movie, output_initialized=true, frame_complete=false")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
foreach(pattern "Native movie upload: " "Native movie draw: [^s]" "override \"sub_821FD8F8\""
                "override \"sub_8242AF30\"" "override \"sub_8213B5A0\"")
  if(log MATCHES "${pattern}")
    message(FATAL_ERROR "'${pattern}' in the log:\n${log}")
  endif()
endforeach()
if(log MATCHES "Native movie draw: submitted=31,")
  message(FATAL_ERROR "more movie frames than the movie has:\n${log}")
endif()

# The decoded steps through the movie effect's limited-range conversion:
# x, y, then red, green, blue.
set(bmp "${WORK_DIR}/capture/run.movie.1.bmp")
if(NOT EXISTS "${bmp}")
  message(FATAL_ERROR "no movie capture ${bmp}:\n${log}")
endif()
foreach(sample "400;270;4B;51;08" "720;270;BD;78;40" "400;450;4B;4A;4C" "720;630;BD;6A;C7" "1040;450;FF;98;BB")
  list(GET sample 0 x)
  list(GET sample 1 y)
  list(GET sample 2 red)
  list(GET sample 3 green)
  list(GET sample 4 blue)
  bmp_near_colour("${bmp}" ${x} ${y} ${red} ${green} ${blue} 2 near)
  if(NOT near)
    message(FATAL_ERROR "movie pixel (${x}, ${y}) is ${near_bgr} (blue green red), not ${red}${green}${blue}")
  endif()
endforeach()

message(STATUS "the demo's movie decoded, uploaded and drawn natively over the scene's output")
