# The demo's effects in a frame capture, right of the view's centre: the
# immediate quad list, the segment list (bucket 400) where only it stands,
# and the quad list (bucket 300) drawn over it where they overlap.
include(${CMAKE_CURRENT_LIST_DIR}/bmp_pixels.cmake)

# The rectangle they stand in: left right top bottom.
set(demo_effects_rectangle 1050 1279 410 495)

function(expect_demo_effects bmp what)
  set(effect_probes "1095,452,33E5FF,immediate quad list" "1170,450,F24CE5,segment list (400)"
                    "1210,450,19E533,quad list (300) over the segment list")
  bmp_expect_probes("${bmp}" "${what}" effect_probes)
endfunction()
