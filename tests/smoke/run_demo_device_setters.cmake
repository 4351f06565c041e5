# Runs the demo title on the Direct3D 11 road (or SCENE_BACKEND's) for 300
# frames with the shader bridge and the material activation: the HUD
# middleware's shaders are recorded with the code they came from at load;
# the render target's clear clears it natively and the scene's clear right
# after its begin clears its colour and depth targets natively, except
# every 60th frame, when it clears a rectangle list; the frame is captured
# (the scene onto the output as it is: the demo's post effect off), and the
# program exits with 0.
if(NOT SCENE_BACKEND)
  set(SCENE_BACKEND d3d11)
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=${SCENE_BACKEND} --qel_demo_frames=300 --qel_demo_capture_frames=200
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache" --qel_native_shader_bridge=true
          --qel_native_material_activation=true
          --qel_native_retirement_audit=true --qel_demo_post_effect=false
  RESULT_VARIABLE result
  TIMEOUT 600)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()

# The middleware's shaders, each with its embedded code and its creation's
# call site: XUI's vertex shader and three pixel shaders, the movie's pair.
set(handle 0x8208c400)
set(caller 0x8241f010)
foreach(shader "0x820608b0, pixel=false" "0x82060ec8, pixel=true" "0x82060db0, pixel=true"
               "0x82061848, pixel=true" "0x82060b70, pixel=false" "0x82064428, pixel=true")
  set(line "Native middleware shader source: handle=${handle}, source=${shader}, caller=${caller}")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
  math(EXPR handle "${handle} + 1024" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR caller "${caller} + 8" OUTPUT_FORMAT HEXADECIMAL)
  string(TOLOWER "${handle}" handle)
  string(TOLOWER "${caller}" caller)
endforeach()
foreach(line "Native render-state producers: installed=37 of 37" "Native target setters: installed=2 of 2"
             "Native middleware shader overrides: installed=2 of 2" "Native declaration overrides: installed=4 of 4"
             "Demo title: frame 300,")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
# The render target's clear, whole: defined natively.
foreach(line "Native color clear: surface=0x82008700, slot=0, ARGB=0xff204080, initialized=true"
             "Native depth clear: cleared=1, skipped=0, flags=0x11, depth=0, stencil=0"
             "Native depth clear: cleared=5, skipped=0, flags=0x11, depth=0, stencil=0")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
foreach(pattern "Native middleware (VS|PS) identity" "Native render-state publication failed"
                "Native (color|depth) clear: [^cs]")
  if(log MATCHES "${pattern}")
    message(FATAL_ERROR "'${pattern}' in the log:\n${log}")
  endif()
endforeach()

# The stream, index and texture setters bind on the host, the
# presentation's too: the next frame's binds retire the mesh's vertex and
# index buffers (stamped with the device's fence, which is never 0 once the
# first frame is submitted).
foreach(line "Native stream and index setters: installed=2 of 2" "Native texture setter: installed=1 of 1")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
foreach(pattern "Native retirement: index=0 branch=1 count=[0-9]+ device=82004000 previous=8200B000 "
                "Native retirement: index=1 branch=1 count=[0-9]+ device=82004000 previous=82069000 ")
  if(NOT log MATCHES "${pattern}")
    message(FATAL_ERROR "no line '${pattern}' in the log:\n${log}")
  endif()
endforeach()
if(log MATCHES "override \"sub_(82137410|821375C0|8213BA98)\"")
  message(FATAL_ERROR "a resource setter failed:\n${log}")
endif()

# The presentation records its stream and texture binds on a second device
# too, which is never reset: its fence stamp stays 0, so the busy buffer it
# replaces is queued; its queue of four entries fills every other frame, and
# the refill answers the queue's start again, where a later retirement is
# queued.
set(command_device "Native retirement: index=0 branch=3 count=([0-9]+) device=82078000 previous=8207B840 ")
foreach(cursor 8207B800 8207B810)
  if(NOT log MATCHES "${command_device}value=[0-9A-F]+ cursor=${cursor} ")
    message(FATAL_ERROR "no queued retirement at cursor ${cursor} on the second device in the log:\n${log}")
  endif()
endforeach()
set(refilled FALSE)
string(REGEX MATCHALL "${command_device}value=[0-9A-F]+ cursor=8207B800 " queued "${log}")
foreach(line IN LISTS queued)
  string(REGEX MATCH "count=([0-9]+)" count "${line}")
  if(CMAKE_MATCH_1 GREATER 1)
    set(refilled TRUE)
  endif()
endforeach()
if(NOT refilled)
  message(FATAL_ERROR "the second device's queue was never refilled:\n${log}")
endif()

# The capture of frame 200: 1280 x 720 at 24 bits.
if(NOT EXISTS "${WORK_DIR}/demo-frame-200.bmp")
  message(FATAL_ERROR "no capture of frame 200:\n${log}")
endif()
file(SIZE "${WORK_DIR}/demo-frame-200.bmp" size)
if(size LESS 2764800)
  message(FATAL_ERROR "the capture of frame 200 is ${size} bytes, not a 1280 x 720 picture")
endif()

# The scene's colour surface, registered as a render target at the scene's
# first frame: the clear right after the scene begin covers it whole and
# clears it natively in the frame's colour, except every 60th frame, whose
# rectangle list leaves it unwritten. The scene's begin clears the scene in
# that colour too: the capture's corner shows the scene's clear, the native
# clear itself is seen in the render target's quad below.
if(NOT log MATCHES "Native shader setters: installed=2 of 2")
  message(FATAL_ERROR "the shader setter overrides were not installed:\n${log}")
endif()
if(NOT log MATCHES "Native render target: owner=0x82011400, texture=0x82011440, surface=0x82011100, 1280x720")
  message(FATAL_ERROR "the scene's colour surface was not registered as a render target:\n${log}")
endif()
string(REGEX MATCH "Native color clear: surface=0x82011100, slot=0, ARGB=0x([0-9a-f]+), initialized=true"
       scene_clear "${log}")
if(NOT scene_clear)
  message(FATAL_ERROR "the scene's clear did not clear its colour target natively:\n${log}")
endif()
if(NOT log MATCHES
   "Native color clear skipped: surface=0x82011100, rectangles=0x8204f100, viewport=1280x720, target=1280x720")
  message(FATAL_ERROR "the scene's rectangle clear did not leave its colour target unwritten:\n${log}")
endif()
if(NOT log MATCHES "Native demo frame capture: frame=200 ")
  message(FATAL_ERROR "no capture line for frame 200:\n${log}")
endif()
math(EXPR corner_at "54 + (4 * 1280 + 4) * 3")
file(READ "${WORK_DIR}/demo-frame-200.bmp" corner OFFSET ${corner_at} LIMIT 3 HEX)
# Blue, green, red. The clear colour of the demo's frame f is red 3f,
# green 0x40, blue 0xFF - red; the capture's frame is the demo's 200th or
# the one before it.
string(SUBSTRING "${corner}" 0 2 corner_blue)
string(SUBSTRING "${corner}" 2 2 corner_green)
string(SUBSTRING "${corner}" 4 2 corner_red)
set(corner_matches FALSE)
foreach(frame 199 200 201)
  math(EXPR red "(${frame} * 3) % 256")
  math(EXPR blue "255 - ${red}")
  set(close TRUE)
  foreach(pair "${corner_red};${red}" "${corner_green};64" "${corner_blue};${blue}")
    list(GET pair 0 read)
    list(GET pair 1 wanted)
    math(EXPR difference "0x${read} - ${wanted}")
    if(difference GREATER 1 OR difference LESS -1)
      set(close FALSE)
    endif()
  endforeach()
  if(close)
    set(corner_matches TRUE)
  endif()
endforeach()
if(NOT corner_matches)
  message(FATAL_ERROR "the capture's corner shows ${corner_red}${corner_green}${corner_blue}, not the scene's clear colour:\n${log}")
endif()

# The demo's render target, cleared whole through the guest's clear in a
# colour nothing else draws, resolved into its texture and shown in the
# scene by the guest's quad of the textured 2D pair, whose material names
# that texture: the native clear's colour where the quad is, in the
# capture, and the scene around it.
if(NOT log MATCHES "Native Utility draw: submitted=[0-9]+, VS=VS_2DTex, PS=PS_Tex, vertices=4, lines=false, scene=true, ")
  message(FATAL_ERROR "the scene never showed the render target's texture:\n${log}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/target_clear_pixels.cmake)
check_target_clear_pixels("${WORK_DIR}/demo-frame-200.bmp" 200)
