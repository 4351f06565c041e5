# Runs the demo title on the Direct3D 11 road (or SCENE_BACKEND's) for 1,200
# frames with model publication and the model pass on, skinned models
# included (the shader bridge and the thirteen scene options with them).
# The render helper draws two models a frame through the model render
# routine: the rigid box, captured with its one mesh, batch and bone, and
# the skinned strip, both drawn by the native pass; nothing is declined
# and no model falls back for another reason than its pose (the frame it
# was captured in). Every 600 frames
# the demo frees the box and makes it again: its physical backing is
# retired with the box's two tracked buffers before the guest frees it, and
# a block of the model pool and the pool itself before theirs. The program
# exits with 0. A second run with the model pass off draws both models by
# the guest; the captures of frame 1,100 of the two runs agree within
# 1/255 a channel over a grid of the whole frame and over every pixel of
# the box's and the strip's places, where the guest's capture shows them.
if(NOT SCENE_BACKEND)
  set(SCENE_BACKEND d3d11)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/model_pass_switches.cmake)

function(run_demo directory pass skinned)
  file(REMOVE_RECURSE "${WORK_DIR}/${directory}")
  file(MAKE_DIRECTORY "${WORK_DIR}/${directory}")
  execute_process(
    COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}/${directory}"
            "--log_file=${WORK_DIR_WINDOWS}/${directory}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
            --qel_native_scene_backend=${SCENE_BACKEND} --qel_demo_frames=1200 --qel_demo_capture_frames=1100
            "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/${directory}/cache" ${MODEL_PASS_SWITCHES}
            --qel_native_model_pass=${pass} --qel_native_model_pass_skinned=${skinned}
    RESULT_VARIABLE result
    TIMEOUT 400)
  file(READ "${WORK_DIR}/${directory}/qelvane.log" log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "expected exit code 0 with the model pass ${pass}, got '${result}'\n${log}")
  endif()
  if(NOT EXISTS "${WORK_DIR}/${directory}/demo-frame-1100.bmp")
    message(FATAL_ERROR "no capture of frame 1,100 with the model pass ${pass}:\n${log}")
  endif()
  set(log "${log}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
run_demo(native true true)
if(NOT log MATCHES "Native model publication: captured instance=0x82094040 generation=[0-9]+ meshes=1 batches=1 bones=1 registered=[0-9]+\n")
  message(FATAL_ERROR "the box was not captured:\n${log}")
endif()
foreach(line "Native model publication: captured instance=0x820940c0 generation="
             "Native model pass: objects=1 "
             "Native physical backing retirement: allocations=1, model_owners=2, sequence=1 (before guest free; successful completion not implied)"
             "Native pool block retirement: physical="
             ", bytes=65536, owners=0, sequence=1 (before block reuse; completion not implied)"
             "Native physical backing retirement: allocations=2, model_owners=0, sequence=2"
             "Demo title: frame 1200,")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
# Both models drawn natively: the fourth object (the strip of the second
# frame) is the second native one, the thousandth leaves at most the
# fallbacks of the frames the models were captured in.
foreach(pattern "Native model pass: objects=[0-9]+ native=[1-9]"
                "Native model pass: objects=4 native=2 "
                "Native model pass: objects=1000 native=99[0-9] ")
  if(NOT log MATCHES "${pattern}")
    message(FATAL_ERROR "no line matching '${pattern}' in the log:\n${log}")
  endif()
endforeach()
string(REGEX MATCHALL "Native model pass fallback: instance=0x820940[4c]0 reason=[a-z_]+" fallbacks "${log}")
foreach(fallback IN LISTS fallbacks)
  if(NOT fallback MATCHES "reason=pose(_tick)?$")
    message(FATAL_ERROR "'${fallback}' in the log:\n${log}")
  endif()
endforeach()
# Made again after each free: captured anew under another generation.
string(REGEX MATCHALL "Native model publication: captured instance=0x82094040 " box_captures "${log}")
list(LENGTH box_captures box_count)
if(box_count LESS 3)
  message(FATAL_ERROR "the box was captured ${box_count} times, not once and after each of its two frees:\n${log}")
endif()
foreach(pattern "Native model pass declined" "Native model publication: rejected"
                "Native model publication: observation failed"
                "Native model pass disabled after failure" "Native palette write refused"
                "override \"sub_(821C9C20|8212F4B8|821D3748|821D3A40|821D3DC8|820B2510|821A1738|821C9478)\" at [0-9A-F]+ failed"
                "Native release retirement refused: routine=sub_(821D3748|821D3A40)")
  if(log MATCHES "${pattern}")
    message(FATAL_ERROR "'${pattern}' in the log:\n${log}")
  endif()
endforeach()

run_demo(guest false false)
if(log MATCHES "Native model pass:")
  message(FATAL_ERROR "the model pass ran while it was off:\n${log}")
endif()

# Rows top to bottom at 24 bits, blue green red, after the 54-byte header.
set(mismatches 0)
function(compare_at x y)
  math(EXPR at "54 + (${y} * 1280 + ${x}) * 3")
  file(READ "${WORK_DIR}/native/demo-frame-1100.bmp" native OFFSET ${at} LIMIT 3 HEX)
  file(READ "${WORK_DIR}/guest/demo-frame-1100.bmp" guest OFFSET ${at} LIMIT 3 HEX)
  set(guest_pixel "${guest}" PARENT_SCOPE)
  foreach(offset 0 2 4)
    string(SUBSTRING "${native}" ${offset} 2 a)
    string(SUBSTRING "${guest}" ${offset} 2 b)
    math(EXPR difference "0x${a} - 0x${b}")
    if(difference GREATER 1 OR difference LESS -1)
      math(EXPR mismatches "${mismatches} + 1")
      if(mismatches LESS 8)
        message(STATUS "(${x}, ${y}): ${native} with the model pass, ${guest} without")
      endif()
    endif()
  endforeach()
  set(mismatches ${mismatches} PARENT_SCOPE)
endfunction()
foreach(y RANGE 8 712 32)
  foreach(x RANGE 8 1272 32)
    compare_at(${x} ${y})
  endforeach()
endforeach()
compare_at(4 4)
set(background "${guest_pixel}")
# The box turns in x 1033..1218, y 349..462; the strip moves in about
# x 1020..1240, y 540..710. Each must show in the guest's capture.
foreach(region "box;1030;1220;345;465" "strip;1010;1250;530;715")
  list(GET region 0 name)
  list(GET region 1 x0)
  list(GET region 2 x1)
  list(GET region 3 y0)
  list(GET region 4 y1)
  set(shown 0)
  foreach(y RANGE ${y0} ${y1} 3)
    foreach(x RANGE ${x0} ${x1} 3)
      compare_at(${x} ${y})
      if(NOT guest_pixel STREQUAL background)
        math(EXPR shown "${shown} + 1")
      endif()
    endforeach()
  endforeach()
  if(shown LESS 100)
    message(FATAL_ERROR "the ${name} does not show in the guest's capture of frame 1,100 (${shown} pixels)")
  endif()
endforeach()
if(mismatches GREATER 0)
  message(FATAL_ERROR "the captures of frame 1,100 differ in ${mismatches} channels by more than 1/255")
endif()
