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
