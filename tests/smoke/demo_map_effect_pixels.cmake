# The demo's map effects in a frame capture, in its lower right corner: the
# overhead wire's sagging strip (its dark grey) and, below its right arm,
# the grass map's one blade (its type's green). Only the native frame's
# sky pass draws them; the guest's map-effect routines only count.
include(${CMAKE_CURRENT_LIST_DIR}/bmp_pixels.cmake)

# The rectangle they stand in: left right top bottom.
set(demo_map_effects_rectangle 1085 1279 470 640)

function(expect_demo_map_effects bmp what)
  foreach(probe "1110;520;40;40;40;wire strip" "1245;560;33;99;19;grass blade")
    list(GET probe 0 x)
    list(GET probe 1 y)
    list(GET probe 2 r)
    list(GET probe 3 g)
    list(GET probe 4 b)
    list(GET probe 5 name)
    bmp_near_colour("${bmp}" ${x} ${y} ${r} ${g} ${b} 8 near)
    if(NOT near)
      message(FATAL_ERROR "${what}: the ${name} is not at (${x}, ${y}): blue green red ${near_bgr}")
    endif()
  endforeach()
endfunction()
