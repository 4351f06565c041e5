# The demo's render target where the scene shows it, in a frame capture
# (1280 x 720 at 24 bits, rows top to bottom, blue green red): the quad in
# the upper right (clip x and y 0.55 to 0.8) samples the texture the target
# resolves into, whose content only the guest's clear, made natively,
# defined. Inside the quad that clear's colour 204080 (ARGB FF204080)
# within 1/255 a channel at nine samples; just outside it the scene, not
# that colour.
include(${CMAKE_CURRENT_LIST_DIR}/bmp_pixels.cmake)

function(check_target_clear_pixels bmp frame)
  set(inside 0)
  foreach(x 1011 1072 1132)
    foreach(y 83 117 151)
      bmp_near_colour("${bmp}" ${x} ${y} 20 40 80 1 near)
      if(near)
        math(EXPR inside "${inside} + 1")
      endif()
    endforeach()
  endforeach()
  if(NOT inside EQUAL 9)
    message(FATAL_ERROR "the capture of frame ${frame} shows the native clear's 204080 at ${inside} of 9 samples inside the render target's quad")
  endif()
  foreach(place "972;117" "1171;117" "1072;61" "1072;172")
    list(GET place 0 x)
    list(GET place 1 y)
    bmp_near_colour("${bmp}" ${x} ${y} 20 40 80 8 near)
    if(near)
      message(FATAL_ERROR "the capture of frame ${frame} shows the native clear's colour at (${x}, ${y}), outside the render target's quad")
    endif()
  endforeach()
endfunction()
