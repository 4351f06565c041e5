# The demo's effects in a frame capture, right of the view's centre: the
# immediate quad list, the segment list (bucket 400) where only it stands,
# and the quad list (bucket 300) drawn over it where they overlap.
include(${CMAKE_CURRENT_LIST_DIR}/bmp_pixels.cmake)

# The rectangle they stand in: left right top bottom.
set(demo_effects_rectangle 1050 1279 410 495)

function(expect_demo_effects bmp what)
  foreach(probe "1095;452;33;E5;FF;immediate quad list" "1170;450;F2;4C;E5;segment list (400)"
                "1210;450;19;E5;33;quad list (300) over the segment list")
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
