# Runs the demo title with the native full frame for 600 frames: the sky
# pass draws the title's live sky model natively (one draw, its bound
# material kept from the first view on, a new sky every 200 frames decoded
# again), a capture of frame 300 is written with the sky in its top-left
# corner, and the run exits 0; a run of the guest road (the frame dispatch:
# the preset full, the default without the full frame) draws the same sky.
# Both put the scene onto the output as it is (the demo's post effect off).
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d12 --qel_demo_frames=600 --qel_demo_capture_frames=300
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache" --qel_native_full_frame=true --qel_native_host=true
          --qel_native_shader_bridge=true --qel_native_coverage_census=true --qel_demo_post_effect=false
  RESULT_VARIABLE result
  TIMEOUT 420)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
if(NOT EXISTS "${WORK_DIR}/demo-frame-300.bmp")
  message(FATAL_ERROR "frame 300 was not captured:\n${log}")
endif()
set(first "Native full frame sky: frames=1 sky=0x82088000 draws=1 declined=0 hierarchy_builds=1 layout_decodes=1 material_hits=0 \\(total 0\\) misses=1")
if(NOT log MATCHES "${first}")
  message(FATAL_ERROR "the sky pass did not draw the sky's first view natively:\n${log}")
endif()
# Later views hit the bound material.
if(NOT log MATCHES "Native full frame sky: frames=2 sky=0x82088000 draws=1 declined=0 hierarchy_builds=1 layout_decodes=1 material_hits=1 \\(total 1\\) misses=1")
  message(FATAL_ERROR "the sky's second view did not reuse its material:\n${log}")
endif()
if(log MATCHES "Native full frame sky declined|Native full frame pass unimplemented: sky")
  message(FATAL_ERROR "the sky pass declined or was left unimplemented:\n${log}")
endif()
# The title's map-effect list: an overhead wire within the draw distance
# (one strip), the sky at its place, a grass map of sort mode 0 walked ring
# by ring (of its nine cells five lie outside its grid of 2 x 2, three are
# empty and one holds a blade in view: one draw), one of sort mode 2
# walked the same way for its sort key's bucket (no cells, so nothing
# filed), a building the pass has no draw for (logged once) and a
# disabled member; the wire's and the grass map's draws are recorded, the
# runs before and after the sky; the walk line for the first four walks
# and the thousandth.
set(walk "Native full frame map effects: walks=1 manager=0x82089800 members=6 wire_records=1 disabled=0 distant=0 culled=0 strips=1 recorded=2 grass_maps=2 grass_skipped=0 grass_cells=18 grass_outside=14 grass_empty=3 grass_culled=0 blades=1 blades_culled=0 blades_faded=0 blades_drawn=1 grass_draws=1 filed=1 undrawn_keys=0 map_first=true \\(total filed=0 draws=0\\)")
if(NOT log MATCHES "Native full frame map effects: walks=4 [^\n]* strips=1 recorded=8 ")
  message(FATAL_ERROR "the map effects' draws were not recorded every walk:\n${log}")
endif()
if(NOT log MATCHES "${walk}" OR NOT log MATCHES "Native full frame map effects: walks=1000 manager=0x82089800 "
   OR log MATCHES "Native full frame map effects: walks=5 ")
  message(FATAL_ERROR "the sky pass did not walk the title's map-effect list:\n${log}")
endif()
if(NOT log MATCHES "Native full frame map effects: unsupported clBuilding 0x820026bc mode 0 \\(slot 4 0x0\\); not drawn")
  message(FATAL_ERROR "the unsupported building was not logged:\n${log}")
endif()
# Counted up to the line's semicolon, which would split the list.
string(REGEX MATCHALL "Native full frame map effects: unsupported clBuilding 0x820026bc mode 0 \\(slot 4 0x0\\)"
       unsupported "${log}")
list(LENGTH unsupported unsupported_count)
if(NOT unsupported_count EQUAL 1)
  message(FATAL_ERROR "the unsupported building was logged ${unsupported_count} times, not once:\n${log}")
endif()
if(log MATCHES "Native full frame map effects declined")
  message(FATAL_ERROR "the map-effect walk declined:\n${log}")
endif()
# The census saw the sky drawn at its place, the building left undrawn,
# and the manager in the owner's world list.
foreach(line "covered class=clSky vtable=0x8200284C reason=sky "
             "uncovered class=clBuilding vtable=0x820026BC reason=map_effect_unsupported_mode0 "
             "covered class=clMapEffectManager vtable=0x82002214 reason=world_list ")
  if(NOT log MATCHES "Native coverage: ${line}")
    message(FATAL_ERROR "the census has no '${line}':\n${log}")
  endif()
endforeach()
# Frame 300 read back: the middle of the sky's corner is the sky's colour
# (its material's lit green, blue green red in the file), the corner's
# own pixel the clear colour. The frame is 1280x720, 24-bit, top-down.
file(SIZE "${WORK_DIR}/demo-frame-300.bmp" size)
if(NOT size EQUAL 2764854)
  message(FATAL_ERROR "frame 300's capture is ${size} bytes, not one 1280x720 picture")
endif()
file(READ "${WORK_DIR}/demo-frame-300.bmp" corner OFFSET 54 LIMIT 3 HEX)
math(EXPR middle "54 + (146 * 1280 + 123) * 3")
file(READ "${WORK_DIR}/demo-frame-300.bmp" sky OFFSET ${middle} LIMIT 3 HEX)
if(NOT sky STREQUAL "50d030" OR corner STREQUAL sky)
  message(FATAL_ERROR "frame 300 has no sky in its top-left corner (${sky}, the clear colour ${corner})")
endif()
# The map effects' draws in the same frame: the wire's strip and the grass
# map's blade, lower right.
include(${CMAKE_CURRENT_LIST_DIR}/demo_map_effect_pixels.cmake)
expect_demo_map_effects("${WORK_DIR}/demo-frame-300.bmp" "frame 300")
# The title's own frame (the full frame off) draws the same sky through
# its render object: its frame 300's corner within 1/255 of the sky pass's.
file(MAKE_DIRECTORY "${WORK_DIR}/guest")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}/guest"
          "--log_file=${WORK_DIR_WINDOWS}/guest/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d12 --qel_demo_frames=310 --qel_demo_capture_frames=300
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache" --qel_native_shader_bridge=true
          --qel_native_renderer=full --qel_demo_post_effect=false
  RESULT_VARIABLE result
  TIMEOUT 300)
file(READ "${WORK_DIR}/guest/qelvane.log" guest_log)
if(NOT result EQUAL 0 OR NOT EXISTS "${WORK_DIR}/guest/demo-frame-300.bmp")
  message(FATAL_ERROR "the guest road's run: exit code '${result}', or no capture of frame 300\n${guest_log}")
endif()
if(guest_log MATCHES "Native full frame sky:")
  message(FATAL_ERROR "the guest road's run ran the sky pass:\n${guest_log}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/demo_sky_pixels.cmake)
file(READ "${WORK_DIR}/guest/demo-frame-300.bmp" guest_sky OFFSET ${middle} LIMIT 3 HEX)
if(NOT guest_sky STREQUAL "50d030")
  message(FATAL_ERROR "the guest road's frame 300 has no sky in its top-left corner (${guest_sky})")
endif()
expect_sky_alike("${WORK_DIR}/demo-frame-300.bmp" "${WORK_DIR}/guest/demo-frame-300.bmp" "the guest road's sky")
message(STATUS "the sky pass drew the demo's sky model and map effects natively, the sky as the guest road does")
