# The guest's picture of the demo's queue quads in a frame capture (1280 x
# 720 at 24 bits, rows top to bottom, blue green red): each quad's centre in
# the static groups' flat colour (30D050, within 1/255 a channel), and the
# clear between them, which neither covers. The HUD's bar (y 640 to 688)
# covers the second quad's upper half, so its lower part is read.
include(${CMAKE_CURRENT_LIST_DIR}/bmp_pixels.cmake)

# With SCISSOR_CLEAR the second quad's place must show the clear: its group
# carries the scissor state, which the full frame never draws.
function(check_queue_quad_pixels bmp frame)
  set(second 1)
  if("${ARGV2}" STREQUAL "SCISSOR_CLEAR")
    set(second 0)
  endif()
  foreach(place "640;591;1" "640;695;${second}" "640;636;0")
    list(GET place 0 x)
    list(GET place 1 y)
    list(GET place 2 covered)
    bmp_near_colour("${bmp}" ${x} ${y} 30 D0 50 1 near)
    if(covered AND NOT near)
      message(FATAL_ERROR "the capture of frame ${frame} shows ${near_bgr} (blue green red) at (${x}, ${y}), not a queue quad's 30D050")
    elseif(NOT covered AND near)
      message(FATAL_ERROR "the capture of frame ${frame} shows a quad's colour at (${x}, ${y}), where no quad is drawn")
    endif()
  endforeach()
endfunction()
