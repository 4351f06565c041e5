# The demo's mesh colour (RRGGBBAA) as its vertices hold it.
set(DEMO_MESH_COLOUR "20C0E0FF")

# expect_material_colour(<read> <mesh> <what>): the demo's mesh drawn through
# the guest's material is the mesh's colour (lit from straight ahead) times
# the texture's texel (50A0C8) times the tint (1, 0.5, 0.25); each channel
# of `read` (RRGGBB) must be that of `mesh` within 1/255.
function(expect_material_colour read mesh what)
  set(texel 80 160 200)
  set(quarters 4 2 1)
  foreach(channel 0 1 2)
    math(EXPR at "${channel} * 2")
    string(SUBSTRING "${read}" ${at} 2 read_channel)
    string(SUBSTRING "${mesh}" ${at} 2 mesh_channel)
    list(GET texel ${channel} t)
    list(GET quarters ${channel} q)
    math(EXPR wanted "(0x${mesh_channel} * ${t} * ${q} + 510) / 1020")
    math(EXPR difference "0x${read_channel} - ${wanted}")
    if(difference GREATER 1 OR difference LESS -1)
      message(FATAL_ERROR "${what} shows ${read} where the mesh ${mesh} through the guest's material is wanted "
                          "(channel ${channel}: ${wanted})")
    endif()
  endforeach()
endfunction()

# expect_captured_material_colour(<bmp> <mesh> <what> <out>): the centre of a
# 1280 x 720 capture (24 bits, blue green red) shows the mesh (RRGGBBAA)
# through the guest's material; its RRGGBB goes to <out>.
function(expect_captured_material_colour bmp mesh what out)
  if(NOT EXISTS "${bmp}")
    message(FATAL_ERROR "${what} was not captured to ${bmp}")
  endif()
  file(SIZE "${bmp}" bmp_size)
  if(NOT bmp_size EQUAL 2764854)
    message(FATAL_ERROR "the capture holds ${bmp_size} bytes, not 54 + 1280 x 720 x 3")
  endif()
  math(EXPR at "54 + (360 * 1280 + 640) * 3")
  file(READ "${bmp}" bgr OFFSET ${at} LIMIT 3 HEX)
  string(SUBSTRING "${bgr}" 0 2 blue)
  string(SUBSTRING "${bgr}" 2 2 green)
  string(SUBSTRING "${bgr}" 4 2 red)
  string(TOUPPER "${red}${green}${blue}" captured)
  string(SUBSTRING "${mesh}" 0 6 mesh_rgb)
  expect_material_colour("${captured}" "${mesh_rgb}" "${what}")
  set(${out} "${captured}" PARENT_SCOPE)
endfunction()
