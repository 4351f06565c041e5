# Runs the demo title on the Direct3D 11 road (or SCENE_BACKEND's) for 600
# frames with the shader bridge, the material activation and the recorded
# (seam) draws (or SEAM_DRAWS'): each frame's output post draws the HUD
# through the immediate draw with the middleware's XUI shaders (a fade band,
# the solid bar, a textured and an alpha-mask brush) and a line of text
# through the title's font record and glyph atlas, which the XUI brush and
# font paths draw natively over the scene's output. The paths' count lines
# are logged, none of their failures; the capture of frame 200 shows the
# fade, the bar's colour, the brush image's four quadrants, the mask's
# colour where the atlas covers and the background where it does not, the
# text's glyphs in its colour (within 1/255 a channel); exit code 0.
#
# With WIDE the render size is 2560 x 1080 (or WIDE's width at 1080 lines)
# and the HUD keeps the centred 16:9 area: the scene and its output are that
# size, the resolution and canvas traces name it, and the capture shows the
# HUD scaled by 1.5 inside the centred 1920-pixel area and the fade over the
# whole width. On Direct3D 12 the capture is the scene back end's read-back
# (Wine shows that road's window black).
if(NOT SCENE_BACKEND)
  set(SCENE_BACKEND d3d11)
endif()
if(NOT SEAM_DRAWS)
  set(SEAM_DRAWS true)
endif()
set(wide_options "")
set(bmp_width 1280)
set(bmp_height 720)
if(WIDE)
  set(bmp_width 2560)
  if(WIDE MATCHES "^[0-9]+$")
    set(bmp_width ${WIDE})
  endif()
  set(bmp_height 1080)
  set(wide_options --qel_native_render_width=${bmp_width} --qel_native_render_height=1080 --qel_hud_safe_area=16:9)
endif()
# Canvas pixel x or y to the capture's: the canvas scaled by 1.5 into the
# centred 16:9 area, 1920 x 1080.
set(left 0)
if(WIDE)
  math(EXPR left "(${bmp_width} - 1920) / 2")
endif()
function(canvas_to_capture x y out_x out_y)
  if(WIDE)
    math(EXPR x "${left} + (${x} * 3) / 2")
    math(EXPR y "(${y} * 3) / 2")
  endif()
  set(${out_x} ${x} PARENT_SCOPE)
  set(${out_y} ${y} PARENT_SCOPE)
endfunction()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=${SCENE_BACKEND} --qel_demo_frames=600 --qel_demo_capture_frames=200
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache" --qel_native_shader_bridge=true
          --qel_native_material_activation=true --qel_native_seam_draws=${SEAM_DRAWS} ${wide_options}
  RESULT_VARIABLE result
  TIMEOUT 600)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()

set(lines "Demo title: frame 600,"
          "Native XUI brush draw: submitted=1, PS=PS_XuiSolid, vertices=6, target_initialized="
          "Native XUI brush draw: submitted=3, PS=PS_XuiTexture, vertices=6,"
          "Native XUI brush draw: submitted=4, PS=PS_XuiAlphaMask, vertices=6,"
          "Native XUI brush draw: submitted=5, PS=PS_XuiSolid, vertices=6,"
          "Native font draw: submitted=1, vertices=16, output_initialized=true"
          "Native font draw: submitted=5, vertices=16,")
if(WIDE)
  list(APPEND lines "Native render resolution selected: ${bmp_width}x1080"
       "Native XUI resolution trace: viewport=0,0 ${bmp_width}x1080, " "Native XUI resolution matrix: row=0, "
       "Native XUI resolution matrix: row=7, " "Native font canvas trace: viewport=0,0 ${bmp_width}x1080, ")
endif()
foreach(line IN LISTS lines)
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
if(NOT log MATCHES "Native XUI brush draw: submitted=1, [^\n]*scene=false, reverse_depth=false")
  message(FATAL_ERROR "the HUD was not drawn over the scene's output:\n${log}")
endif()
foreach(pattern "Native XUI textured draw: " "Native font draw: [^s]" "Native movie draw: "
                "override \"sub_821FD8F8\"")
  if(log MATCHES "${pattern}")
    message(FATAL_ERROR "'${pattern}' in the log:\n${log}")
  endif()
endforeach()

if(WIDE AND NOT log MATCHES "Native XUI resolution trace: [^\n]*, target=${bmp_width}x1080")
  message(FATAL_ERROR "the HUD was not drawn into a ${bmp_width} x 1080 output:\n${log}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/bmp_pixels.cmake)
set(bmp "${WORK_DIR}/demo-frame-200.bmp")
if(NOT EXISTS "${bmp}")
  message(FATAL_ERROR "no capture of frame 200:\n${log}")
endif()
file(SIZE "${bmp}" bmp_size)
math(EXPR bmp_expected "54 + ${bmp_width} * ${bmp_height} * 3")
if(NOT bmp_size EQUAL bmp_expected)
  message(FATAL_ERROR "the capture holds ${bmp_size} bytes, not a ${bmp_width} x ${bmp_height} picture")
endif()
# Place (canvas pixels) and colour: the bar; the brush image's quadrants;
# the mask over the atlas' block; the text's block glyphs.
foreach(place "640;664;ff;80;00" "336;608;e0;20;40" "368;608;20;c0;60" "336;640;30;50;f0" "368;640;f0;f0;f0"
              "432;624;00;ff;80" "172;572;ff;ff;40" "236;572;ff;ff;40")
  list(GET place 0 x)
  list(GET place 1 y)
  list(GET place 2 red)
  list(GET place 3 green)
  list(GET place 4 blue)
  canvas_to_capture(${x} ${y} x y)
  bmp_near_colour("${bmp}" ${x} ${y} ${red} ${green} ${blue} 1 near)
  if(NOT near)
    message(FATAL_ERROR "the capture shows ${near_bgr} (blue green red) at (${x}, ${y}), not the HUD's ${red}${green}${blue}")
  endif()
endforeach()
# Where the atlas leaves the mask and the frame glyph open, the background
# shows: the same as beside the HUD. The fade halves the background under it
# across the whole width.
canvas_to_capture(4 695 beside_x beside_y)
if(WIDE)
  # Left of the 16:9 area, where the wider scene shows only its background.
  set(beside_x 4)
endif()
bmp_near_colour("${bmp}" ${beside_x} ${beside_y} 00 00 00 255 beside)
string(SUBSTRING "${beside_bgr}" 0 2 blue)
string(SUBSTRING "${beside_bgr}" 2 2 green)
string(SUBSTRING "${beside_bgr}" 4 2 red)
foreach(place "496;624" "204;572")
  list(GET place 0 x)
  list(GET place 1 y)
  canvas_to_capture(${x} ${y} x y)
  bmp_near_colour("${bmp}" ${x} ${y} ${red} ${green} ${blue} 1 open)
  if(NOT open)
    message(FATAL_ERROR "the capture shows ${open_bgr} at (${x}, ${y}), not the background ${beside_bgr}")
  endif()
endforeach()
foreach(channel red green blue)
  math(EXPR half_${channel} "0x${${channel}} / 2" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" half_${channel} "${half_${channel}}")
  string(LENGTH "${half_${channel}}" digits)
  if(digits EQUAL 1)
    set(half_${channel} "0${half_${channel}}")
  endif()
endforeach()
# The fade spans the whole capture, beyond the 16:9 area too.
canvas_to_capture(0 710 unused fade_y)
math(EXPR fade_middle "${bmp_width} / 2")
math(EXPR fade_right "${bmp_width} - 5")
foreach(x 4 ${fade_middle} ${fade_right})
  bmp_near_colour("${bmp}" ${x} ${fade_y} ${half_red} ${half_green} ${half_blue} 1 faded)
  if(NOT faded)
    message(FATAL_ERROR "the fade shows ${faded_bgr} at (${x}, ${fade_y}), not half the background ${beside_bgr}")
  endif()
endforeach()
message(STATUS "${SCENE_BACKEND}: the HUD's brushes and text drawn natively over the ${bmp_width} x ${bmp_height} output")
