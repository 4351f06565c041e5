# The demo's map effects in a frame capture, in its lower right corner: the
# overhead wire's sagging strip (its dark grey) and, below its right arm,
# the grass map's one blade (its type's green). Only the native frame's
# sky pass draws them; the guest's map-effect routines only count.
include(${CMAKE_CURRENT_LIST_DIR}/bmp_pixels.cmake)

# The rectangle they stand in: left right top bottom.
set(demo_map_effects_rectangle 1085 1279 470 640)

function(expect_demo_map_effects bmp what)
  set(map_effect_probes "1110,520,404040,wire strip" "1245,560,339919,grass blade")
  bmp_expect_probes("${bmp}" "${what}" map_effect_probes)
endfunction()
