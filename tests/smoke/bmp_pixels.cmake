# Pixels of a frame capture: 1280 x 720 (or bmp_width wide, when the caller
# sets it) at 24 bits, rows top to bottom, blue green red.

# Whether the pixel (x, y) is red green blue (hex) within `tolerance` a
# channel, in `out`; the pixel's hex blue green red in `out`_bgr.
function(bmp_near_colour bmp x y red green blue tolerance out)
  set(row 1280)
  if(bmp_width)
    set(row ${bmp_width})
  endif()
  math(EXPR at "54 + (${y} * ${row} + ${x}) * 3")
  file(READ "${bmp}" bgr OFFSET ${at} LIMIT 3 HEX)
  set(near TRUE)
  foreach(channel "4;${red}" "2;${green}" "0;${blue}")
    list(GET channel 0 offset)
    list(GET channel 1 wanted)
    string(SUBSTRING "${bgr}" ${offset} 2 read)
    math(EXPR difference "0x${read} - 0x${wanted}")
    if(difference GREATER ${tolerance} OR difference LESS -${tolerance})
      set(near FALSE)
    endif()
  endforeach()
  set(${out} ${near} PARENT_SCOPE)
  set(${out}_bgr ${bgr} PARENT_SCOPE)
endfunction()

# Fails, naming `what`, unless each probe of the caller's list variable
# `probes_var` is at its colour within 8 a channel. A probe is
# "x,y,RRGGBB,name": commas, so that a call's arguments cannot split it.
function(bmp_expect_probes bmp what probes_var)
  foreach(probe IN LISTS ${probes_var})
    if(NOT probe MATCHES "^([0-9]+),([0-9]+),([0-9A-Fa-f][0-9A-Fa-f])([0-9A-Fa-f][0-9A-Fa-f])([0-9A-Fa-f][0-9A-Fa-f]),(.+)$")
      message(FATAL_ERROR "${what}: the probe '${probe}' is not x,y,RRGGBB,name")
    endif()
    set(x ${CMAKE_MATCH_1})
    set(y ${CMAKE_MATCH_2})
    set(name "${CMAKE_MATCH_6}")
    bmp_near_colour("${bmp}" ${x} ${y} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} ${CMAKE_MATCH_5} 8 near)
    if(NOT near)
      message(FATAL_ERROR "${what}: the ${name} is not at (${x}, ${y}): blue green red ${near_bgr}")
    endif()
  endforeach()
endfunction()
