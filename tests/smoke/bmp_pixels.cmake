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
