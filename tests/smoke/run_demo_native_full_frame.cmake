# Runs the demo title on the Direct3D 12 road twice for 40 frames: with
# the native full frame asked for, which draws through its host (the guest
# helper not called, the demo's view drawn in the open scene, the guest
# finish stage drawing while the native post is not built), and with the
# preset "full", which leaves the full frame out. Both exit 0, the full
# frame's lines are in the first log only, and the two captures of frame
# 30 are the same picture but for the scene queue's quads, which only the
# frame dispatch draws yet, and the title's map effects, which only the
# full frame's sky pass draws: the full frame's static world pass draws
# the static world's box, its sky pass the title's sky, which the title's
# own frame draws too (within 1/255 of each other). A third run with reuse off draws the same picture,
# rebuilding its draws every frame. These runs leave the demo's post
# techniques without shaders (its post effect off), so that the pictures
# are the scenes' own. A fourth run, the demo's post techniques naming the
# post effect's shaders, draws the title's post chain natively: the scene
# tone-mapped and bloomed under the HUD. The same
# pair on Direct3D 11 against the guest render helper, whose sky the full
# frame with the scene options draws within 1/255; then a timed run. The
# first run on each road asks for FSR, which the host arms each frame and
# which is unavailable here; the reuse run asks for a mode that is none.
include(${CMAKE_CURRENT_LIST_DIR}/full_frame_demo_run.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
foreach(run plan reuse dispatch)
  set(preset_args --qel_native_full_frame=true --qel_native_host=true --qel_native_shader_bridge=true
      --qel_demo_post_effect=false)
  if(run STREQUAL "dispatch")
    set(preset_args --qel_native_renderer=full --qel_demo_post_effect=false)
  elseif(run STREQUAL "reuse")
    list(APPEND preset_args --qel_native_reuse_off=true --qel_native_fsr=fast)
  else()
    list(APPEND preset_args --qel_native_fsr=quality)
  endif()
  run_full_frame_demo(${run} ${preset_args})
  if(log MATCHES "Native full frame: not in this build|Native full frame plan:")
    message(FATAL_ERROR "the ${run} run has no native full frame host:\n${log}")
  endif()
  set(log_${run} "${log}")
endforeach()
set(dispatch_line "Native full frame dispatch: frames=1 view_passes=5 frame_passes=1 \\(guest helper not called; view listeners, finish fallback and HUD phases remain guest\\)")
if(NOT log_plan MATCHES "${dispatch_line}" OR NOT log_plan MATCHES "Native full frame dispatch: frames=4 ")
  message(FATAL_ERROR "the full frame did not run its host:\n${log_plan}")
endif()
# The demo's two views are the open scene's: drawn, their camera in the
# effect pool.
if(NOT log_plan MATCHES "Native full frame view: scene=0x82010000 viewport=0,0 1280x720 depth=1\\.\\.0 surface=1280x720 index=0 \\(count=1\\)")
  message(FATAL_ERROR "the full frame did not draw the demo's view:\n${log_plan}")
endif()
if(NOT log_plan MATCHES "Native full frame view: scene=0x82010200 viewport=0,0 1280x720 depth=1\\.\\.0 surface=1280x720 index=1 \\(count=2\\)")
  message(FATAL_ERROR "the full frame did not draw the demo's second view:\n${log_plan}")
endif()
if(log_plan MATCHES "Native full frame view skipped|no effect pool at 8257C02C")
  message(FATAL_ERROR "the full frame skipped the demo's view or found no effect pool:\n${log_plan}")
endif()
if(log_plan MATCHES "Native full frame dispatch: frames=5 ")
  message(FATAL_ERROR "the dispatch line past the fourth frame:\n${log_plan}")
endif()
# The first frame's post finds no scene texture yet, so the native post
# fails and the guest finish stage draws; the failure is counted and logged.
if(NOT log_plan MATCHES "Native full frame post failed, guest finish stage 820B0B80 used: [^\n]+ \\(logged once\\)"
   OR NOT log_plan MATCHES "Native full-frame post: [^\n]+ \\(failures=1\\)"
   OR NOT log_plan MATCHES "Native full frame end: frames=1 ")
  message(FATAL_ERROR "the full frame's finish fallback or end is missing:\n${log_plan}")
endif()
# From the second frame the post reads and checks the demo's post owner,
# its targets, the pool's tone map and the sampler base's constants, and
# stops at the first pass's shaders, which the demo does not compile yet.
if(NOT log_plan MATCHES "Native full-frame post: [A-Za-z]+ technique 0x82096[0-9a-f]+ shaders 0x0/0x0 are not registered natively \\(failures=2\\)")
  message(FATAL_ERROR "the full-frame post did not reach the demo's post shaders:\n${log_plan}")
endif()
foreach(kind "view listeners at owner\\+2232" "view \\+16" "finish stage 820B0B80" "HUD phases")
  if(NOT log_plan MATCHES "Native full frame remaining guest call: ${kind}")
    message(FATAL_ERROR "the remaining guest call '${kind}' is not logged:\n${log_plan}")
  endif()
endforeach()
# The static world pass drew the demo's groups in the first frame (the
# box's and the first queue group's; the scissor group it counts and
# leaves), and from the second reused them; with reuse off it built them
# again each frame. Each of the four instances of the box source's nearest
# LOD is placed through the program's world register, so each is an
# instance of its own; the queue group has two.
set(static_line "Native full frame static world: frames=1 skipped=0 stale=0 route_reads=[1-9][0-9]* [^\n]* groups=3 draws=2 instances=6 renderer_draws=2 resolves=2 ")
if(NOT log_plan MATCHES "${static_line}" OR NOT log_reuse MATCHES "${static_line}")
  message(FATAL_ERROR "the full frame's static world pass did not draw the demo's group:\n${log_plan}")
endif()
if(NOT log_plan MATCHES "Native full frame static world: frames=4 skipped=0 stale=0 [^\n]* renderer_draws=2 resolves=0 cache_hits=2 [^\n]* reused_frame=1 ")
  message(FATAL_ERROR "the full frame's static world pass did not reuse its frame:\n${log_plan}")
endif()
if(NOT log_reuse MATCHES "Native full frame static world: frames=4 skipped=0 stale=0 [^\n]* renderer_draws=2 resolves=2 cache_hits=0 [^\n]* reused_frame=0 ")
  message(FATAL_ERROR "with reuse off the static world pass did not rebuild its draw:\n${log_reuse}")
endif()
# The demo's source moves every step: from the second frame the pass finds
# its owner among the changed keys and, as every part of the box's group is
# placed by that owner's world, makes its instance list anew; the queue
# group's source stands still, so its list is kept after the tables moved.
# With reuse off both are made anew, without the changed keys.
set(moved_line "Native full frame static world: frames=3 [^\n]* reused_draws=1 reused_moved=1 reused_instances=2 moved=1/0 ")
if(NOT log_plan MATCHES "${moved_line}")
  message(FATAL_ERROR "the static world pass did not keep the instance list of the moved tables:\n${log_plan}")
endif()
if(NOT log_reuse MATCHES "Native full frame static world: frames=3 [^\n]* reused_draws=0 reused_moved=0 reused_instances=0 moved=0/0 ")
  message(FATAL_ERROR "with reuse off the static world pass kept an instance list:\n${log_reuse}")
endif()
if(log_dispatch MATCHES "Native full frame dispatch:")
  message(FATAL_ERROR "the preset without the full frame ran it:\n${log_dispatch}")
endif()
# The same picture, the static world's box left of the mesh included, but
# for the scene queue's two quads below it: the frame dispatch draws both
# through the queue's native batches, the full frame the first only (the
# second group's material carries a scissor state). The frames
# are 1280x720, 24-bit, top-down, so a byte range is a run of pixels.
set(box_left 56)
set(box_right 253)
set(box_top 344)
set(box_bottom 469)
set(quads_left 500)
set(quads_right 780)
set(quads_top 560)
set(quads_bottom 719)
set(row_bytes 3840)
set(header_bytes 54)
function(bmp_bytes file offset length out)
  file(READ "${file}" bytes OFFSET ${offset} LIMIT ${length} HEX)
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()
# The sky pass draws the title's sky in the top-left corner, where the
# title's own frame draws it through its render object.
include(${CMAKE_CURRENT_LIST_DIR}/demo_sky_pixels.cmake)
# Frame 30 of two runs is the same picture outside the quads (and the
# rectangles "left right top bottom" in ARGN): runs of bytes between the
# rectangles' columns, row by row, neighbouring runs joined.
# Adds the row's columns [from, to) to the compared spans, joined to the
# last span when they follow it in the file.
macro(compared_span from to)
  math(EXPR at "${header_bytes} + ${row} * ${row_bytes} + ${from} * 3")
  math(EXPR length "(${to} - ${from}) * 3")
  math(EXPR run_end "${run_at} + ${run_length}")
  if(at EQUAL run_end)
    math(EXPR run_length "${run_length} + ${length}")
  else()
    if(run_length GREATER 0)
      list(APPEND spans "${run_at}:${run_length}")
    endif()
    set(run_at ${at})
    set(run_length ${length})
  endif()
endmacro()

function(expect_same_outside_quads plan_bmp other_bmp what)
  file(SIZE "${plan_bmp}" plan_size)
  file(SIZE "${other_bmp}" other_size)
  if(NOT plan_size EQUAL other_size OR NOT plan_size EQUAL 2764854)
    message(FATAL_ERROR "frame 30's captures are ${plan_size} and ${other_size} bytes, not one 1280x720 picture each")
  endif()
  set(rects ${quads_left} ${quads_right} ${quads_top} ${quads_bottom} ${ARGN})
  list(LENGTH rects rect_words)
  math(EXPR last_rect "${rect_words} / 4 - 1")
  set(spans "")
  set(run_at -1)
  set(run_length 0)
  foreach(row RANGE 0 719)
    # The excluded columns of this row, as "left:right" pairs in column order.
    set(cuts "")
    foreach(r RANGE 0 ${last_rect})
      math(EXPR i "${r} * 4")
      list(SUBLIST rects ${i} 4 rect)
      list(GET rect 0 left)
      list(GET rect 1 right)
      list(GET rect 2 top)
      list(GET rect 3 bottom)
      if(row GREATER_EQUAL top AND row LESS_EQUAL bottom)
        math(EXPR key "10000 + ${left}")
        list(APPEND cuts "${key}:${left}:${right}")
      endif()
    endforeach()
    list(SORT cuts)
    set(column 0)
    foreach(cut IN LISTS cuts)
      string(REPLACE ":" ";" cut "${cut}")
      list(GET cut 1 left)
      list(GET cut 2 right)
      if(left GREATER column)
        compared_span(${column} ${left})
      endif()
      math(EXPR after "${right} + 1")
      if(after GREATER column)
        set(column ${after})
      endif()
    endforeach()
    if(column LESS 1280)
      compared_span(${column} 1280)
    endif()
  endforeach()
  if(run_length GREATER 0)
    list(APPEND spans "${run_at}:${run_length}")
  endif()
  foreach(span IN LISTS spans)
    string(REPLACE ":" ";" span "${span}")
    list(GET span 0 offset)
    list(GET span 1 length)
    bmp_bytes("${plan_bmp}" ${offset} ${length} plan_bytes)
    bmp_bytes("${other_bmp}" ${offset} ${length} other_bytes)
    if(NOT plan_bytes STREQUAL other_bytes)
      message(FATAL_ERROR "frame 30 of the native full frame differs from ${what} (bytes ${offset} to ${offset} + ${length})")
    endif()
  endforeach()
endfunction()
# The sky is drawn: the middle of its corner is the sky's colour (the
# title's lit green, as its material draws the static world's box), in
# the native frame's picture and the guest road's.
function(expect_sky_drawn bmp guest_bmp)
  math(EXPR middle "${header_bytes} + ((${sky_top} + ${sky_bottom}) / 2 * 1280 + (${sky_left} + ${sky_right}) / 2) * 3")
  bmp_bytes("${bmp}" ${middle} 3 inside)
  bmp_bytes("${guest_bmp}" ${middle} 3 guest)
  if(NOT inside STREQUAL "50d030" OR NOT guest STREQUAL "50d030")
    message(FATAL_ERROR "the sky is not drawn in ${bmp} and ${guest_bmp} (their middles ${inside} and ${guest})")
  endif()
endfunction()
# The effects pass draws the demo's effects right of the view's centre;
# the frame dispatch and the guest render helper leave them to the guest's
# draw routines, which draw nothing. Compared apart, and read back: the
# immediate quad list, the segment list (bucket 400) and the quad list
# (300) drawn over it where they overlap.
include(${CMAKE_CURRENT_LIST_DIR}/demo_effect_pixels.cmake)
list(GET demo_effects_rectangle 0 effects_left)
list(GET demo_effects_rectangle 1 effects_right)
list(GET demo_effects_rectangle 2 effects_top)
list(GET demo_effects_rectangle 3 effects_bottom)
# So are the title's map effects, which the sky pass records: the wire's
# strip and the grass map's blade, lower right.
include(${CMAKE_CURRENT_LIST_DIR}/demo_map_effect_pixels.cmake)
# The render list's sorted tree, small in the lower left corner: only the
# full frame's models pass draws the registered models (the frame dispatch
# and the guest render helper have no draw for them), so its rectangle is
# left out of the comparisons.
set(sorted_model_rectangle 55 150 500 585)
# So are the dummy's sphere parts, the bit and the person with its weapon,
# small low in the middle: registered models too.
set(low_models_rectangle 595 890 530 639)
# The box is drawn: its middle is not the clear colour of the frame's
# corner.
function(expect_box_drawn bmp)
  bmp_bytes("${bmp}" ${header_bytes} 3 corner)
  math(EXPR middle "${header_bytes} + ((${box_top} + ${box_bottom}) / 2 * 1280 + (${box_left} + ${box_right}) / 2) * 3")
  bmp_bytes("${bmp}" ${middle} 3 inside)
  if(inside STREQUAL corner)
    message(FATAL_ERROR "the static world's box is not drawn in ${bmp} (${inside} is the clear colour)")
  endif()
endfunction()
expect_box_drawn("${WORK_DIR}/plan/demo-frame-30.bmp")
expect_sky_drawn("${WORK_DIR}/plan/demo-frame-30.bmp" "${WORK_DIR}/dispatch/demo-frame-30.bmp")
expect_demo_effects("${WORK_DIR}/plan/demo-frame-30.bmp" "Direct3D 12 frame 30")
expect_demo_map_effects("${WORK_DIR}/plan/demo-frame-30.bmp" "Direct3D 12 frame 30")
expect_sky_alike("${WORK_DIR}/plan/demo-frame-30.bmp" "${WORK_DIR}/dispatch/demo-frame-30.bmp"
                 "the frame dispatch's sky")
expect_same_outside_quads("${WORK_DIR}/plan/demo-frame-30.bmp" "${WORK_DIR}/dispatch/demo-frame-30.bmp"
                          "the frame dispatch's picture" ${sky_left} ${sky_right} ${sky_top} ${sky_bottom}
                          ${demo_map_effects_rectangle} ${effects_left} ${effects_right} ${effects_top} ${effects_bottom}
                          ${sorted_model_rectangle} ${low_models_rectangle})
expect_same_outside_quads("${WORK_DIR}/reuse/demo-frame-30.bmp" "${WORK_DIR}/plan/demo-frame-30.bmp"
                          "the picture with reuse on")
message(STATUS "the native full frame drew the frame dispatch's picture, the static world's box and the sky included, outside the queue's quads")

# With the demo's post techniques naming the post effect's shaders, the
# full frame's post draws the title's chain from the first frame on (the
# scene's HDR texture is made with its surfaces): eleven passes, each defining its
# whole target, the sampler report once; the last HUD phase outputs the
# frame. Frame 30 is the scene tone-mapped and bloomed under the HUD: the
# sky and the clear colour darker than the untouched frame's, the HUD's
# orange bar as it is.
run_full_frame_demo(post --qel_native_full_frame=true --qel_native_host=true --qel_native_shader_bridge=true
                    --qel_demo_post_effect=true)
foreach(line
    "Native full-frame post: frames=1, draws=11, owner=0x82011000, tone=0.18,1.5,0.8, uninitialized=0, failures=0, history_held=0"
    "Native full-frame post: frames=8, draws=11, owner=0x82011000, tone=0.18,1.5,0.8, uninitialized=0, failures=0, history_held=0"
    "Native full-frame post sampler: pass=10 \\(Bloom\\), name=m_Tone_Sampler, slot=2, ")
  if(NOT log MATCHES "${line}")
    message(FATAL_ERROR "the post run has no line matching '${line}':\n${log}")
  endif()
endforeach()
if(log MATCHES "\\(failures=|Native full frame post failed|Native full-frame post: frames=9,")
  message(FATAL_ERROR "the post run's post failed, or logged past its eighth frame:\n${log}")
endif()
string(REGEX MATCHALL "Native full-frame post sampler: pass=0 " report "${log}")
list(LENGTH report report_lines)
if(NOT report_lines EQUAL 4)
  message(FATAL_ERROR "the sampler report's first pass has ${report_lines} lines, not its technique's four texture records once")
endif()
function(expect_pixel bmp x y expected what)
  math(EXPR at "${header_bytes} + (${y} * 1280 + ${x}) * 3")
  bmp_bytes("${bmp}" ${at} 3 pixel)
  if(NOT pixel STREQUAL "${expected}")
    message(FATAL_ERROR "${what} at ${x},${y} of ${bmp} is ${pixel}, not ${expected}")
  endif()
endfunction()
math(EXPR sky_x "(${sky_left} + ${sky_right}) / 2")
math(EXPR sky_y "(${sky_top} + ${sky_bottom}) / 2")
expect_pixel("${WORK_DIR}/plan/demo-frame-30.bmp" ${sky_x} ${sky_y} "50d030" "the untouched sky")
expect_pixel("${WORK_DIR}/post/demo-frame-30.bmp" ${sky_x} ${sky_y} "409228" "the tone-mapped sky")
expect_pixel("${WORK_DIR}/plan/demo-frame-30.bmp" 4 4 "a5405a" "the untouched clear colour")
expect_pixel("${WORK_DIR}/post/demo-frame-30.bmp" 4 4 "783547" "the tone-mapped clear colour")
expect_pixel("${WORK_DIR}/plan/demo-frame-30.bmp" 640 650 "0080ff" "the HUD's bar")
expect_pixel("${WORK_DIR}/post/demo-frame-30.bmp" 640 650 "0080ff" "the HUD's bar over the post")
message(STATUS "the native post drew the title's chain: the scene tone-mapped and bloomed under the HUD")

# On the Direct3D 11 road the two-view full frame and the guest render
# helper (the full frame off) draw the same picture but for the quads.
foreach(run plan11 guest11)
  file(MAKE_DIRECTORY "${WORK_DIR}/${run}")
  set(full_frame_arg --qel_native_full_frame=true --qel_native_fsr=quality)
  if(run STREQUAL "guest11")
    set(full_frame_arg --qel_native_full_frame=false --qel_native_fsr=quality)
  endif()
  execute_process(
    COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}/${run}"
            "--log_file=${WORK_DIR_WINDOWS}/${run}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
            --qel_native_scene_backend=d3d11 --qel_demo_frames=40 --qel_demo_capture_frames=30
            "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache11" ${full_frame_arg} --qel_native_host=true
            --qel_native_shader_bridge=true --qel_demo_post_effect=false
    RESULT_VARIABLE result
    TIMEOUT 240)
  file(READ "${WORK_DIR}/${run}/qelvane.log" log)
  if(NOT result EQUAL 0 OR NOT EXISTS "${WORK_DIR}/${run}/demo-frame-30.bmp")
    message(FATAL_ERROR "the ${run} run: exit code '${result}', or no capture of frame 30\n${log}")
  endif()
  set(log_${run} "${log}")
endforeach()
if(NOT log_plan11 MATCHES "Native full frame view: scene=0x82010000 viewport=0,0 1280x720 "
   OR log_plan11 MATCHES "Native full frame view skipped")
  message(FATAL_ERROR "the Direct3D 11 full frame did not draw the demo's view:\n${log_plan11}")
endif()
if(log_guest11 MATCHES "Native full frame dispatch:")
  message(FATAL_ERROR "the run without the full frame ran it:\n${log_guest11}")
endif()
# FSR is asked for in the first run of each road. The host arms it for the
# first drawn view of each frame: without the FidelityFX library (Direct3D
# 12) or without raw Direct3D 12 access (Direct3D 11) each frame says why
# its scene is drawn at the output size, at counts 1 to 4 and then powers
# of two. The guest helper's run, FSR asked for as well, arms nothing.
function(expect_fsr_unavailable run reason)
  foreach(count 1 4 8 32)
    if(NOT log_${run} MATCHES "FSR unavailable: ${reason}; the scene is drawn at the output size 1280x720 without FSR \\(count=${count}\\)")
      message(FATAL_ERROR "no FSR unavailable line for count ${count} in the ${run} run:\n${log_${run}}")
    endif()
  endforeach()
  foreach(count 5 9 33)
    string(FIND "${log_${run}}" "without FSR (count=${count})" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "an FSR unavailable line off its cadence (count ${count}) in the ${run} run:\n${log_${run}}")
    endif()
  endforeach()
endfunction()
expect_fsr_unavailable(plan "not found: [^;]*amd_fidelityfx_dx12.dll")
# The reuse run asks for an FSR mode that is none: it is warned about once,
# however many frames the host arms.
# (The line's semicolon would split a list of matches: the count is of its
# first part, and the whole line must be there.)
string(REGEX MATCHALL "qel_native_fsr=fast is not a mode \\(off, native_aa, quality, balanced, performance, ultra_performance\\)"
       fast_warnings "${log_reuse}")
list(LENGTH fast_warnings fast_count)
string(FIND "${log_reuse}" "ultra_performance); FSR stays off" fast_line)
if(NOT fast_count EQUAL 1 OR fast_line EQUAL -1)
  message(FATAL_ERROR "expected one warning for qel_native_fsr=fast in the reuse run, got ${fast_count}:\n${log_reuse}")
endif()
expect_fsr_unavailable(plan11 "the scene backend d3d11 has no D3D12 raw access")
if(log_guest11 MATCHES "FSR unavailable: ")
  message(FATAL_ERROR "the run without the full frame armed FSR:\n${log_guest11}")
endif()
expect_demo_effects("${WORK_DIR}/plan11/demo-frame-30.bmp" "Direct3D 11 frame 30")
# The guest helper's frame draws the title's sky; without the scene
# options the full frame's sky pass does not run on Direct3D 11, so the
# sky is compared with the run below.
expect_same_outside_quads("${WORK_DIR}/plan11/demo-frame-30.bmp" "${WORK_DIR}/guest11/demo-frame-30.bmp"
                          "the guest helper's picture on Direct3D 11" ${effects_left} ${effects_right}
                          ${effects_top} ${effects_bottom} ${sorted_model_rectangle} ${low_models_rectangle} ${sky_left} ${sky_right}
                          ${sky_top} ${sky_bottom})
message(STATUS "on Direct3D 11 the native full frame drew the guest helper's picture outside the queue's quads")

# The preset leaves the scene options off on Direct3D 11; with the
# thirteen of them on, the full frame's static world pass draws the static
# world's box there too, pixel for pixel as the frame dispatch does on
# Direct3D 12.
set(scene_options "")
foreach(option scene_queued scene_preload scene_sources_owned scene_membership_owned scene_selection_owned
               scene_camera_owned scene_geometry_owned scene_material_owned scene_tree scene_tree_published
               scene_visibility frame_dispatch scene_group_order)
  list(APPEND scene_options --qel_native_${option}=true)
endforeach()
file(MAKE_DIRECTORY "${WORK_DIR}/scene11")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}/scene11"
          "--log_file=${WORK_DIR_WINDOWS}/scene11/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d11 --qel_demo_frames=40 --qel_demo_capture_frames=30
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache11" --qel_native_full_frame=true --qel_native_host=true
          --qel_native_shader_bridge=true ${scene_options} --qel_demo_post_effect=false
  RESULT_VARIABLE result
  TIMEOUT 240)
file(READ "${WORK_DIR}/scene11/qelvane.log" log_scene11)
if(NOT result EQUAL 0 OR NOT EXISTS "${WORK_DIR}/scene11/demo-frame-30.bmp")
  message(FATAL_ERROR "the scene11 run: exit code '${result}', or no capture of frame 30\n${log_scene11}")
endif()
if(NOT log_scene11 MATCHES "${static_line}" OR NOT log_scene11 MATCHES "${moved_line}")
  message(FATAL_ERROR "the Direct3D 11 full frame's static world pass did not draw the demo's group:\n${log_scene11}")
endif()
expect_box_drawn("${WORK_DIR}/scene11/demo-frame-30.bmp")
foreach(row RANGE ${box_top} ${box_bottom})
  math(EXPR at "${header_bytes} + (${row} * 1280 + ${box_left}) * 3")
  math(EXPR length "(${box_right} - ${box_left} + 1) * 3")
  bmp_bytes("${WORK_DIR}/scene11/demo-frame-30.bmp" ${at} ${length} scene11_bytes)
  bmp_bytes("${WORK_DIR}/dispatch/demo-frame-30.bmp" ${at} ${length} dispatch_bytes)
  if(NOT scene11_bytes STREQUAL dispatch_bytes)
    message(FATAL_ERROR "row ${row} of the static world's box on Direct3D 11 differs from the frame dispatch's on Direct3D 12")
  endif()
endforeach()
message(STATUS "on Direct3D 11 with the scene options the full frame's static world pass drew the box of Direct3D 12")
# The sky pass draws there too: its corner the same bytes as on Direct3D
# 12, and within 1/255 of the guest helper's sky.
expect_sky_drawn("${WORK_DIR}/scene11/demo-frame-30.bmp" "${WORK_DIR}/guest11/demo-frame-30.bmp")
expect_sky_alike("${WORK_DIR}/scene11/demo-frame-30.bmp" "${WORK_DIR}/guest11/demo-frame-30.bmp"
                 "the guest helper's sky on Direct3D 11")
foreach(row RANGE ${sky_top} ${sky_bottom})
  math(EXPR at "${header_bytes} + (${row} * 1280 + ${sky_left}) * 3")
  math(EXPR length "(${sky_right} - ${sky_left} + 1) * 3")
  bmp_bytes("${WORK_DIR}/scene11/demo-frame-30.bmp" ${at} ${length} scene11_bytes)
  bmp_bytes("${WORK_DIR}/plan/demo-frame-30.bmp" ${at} ${length} plan_bytes)
  if(NOT scene11_bytes STREQUAL plan_bytes)
    message(FATAL_ERROR "row ${row} of the sky on Direct3D 11 differs from the native full frame's on Direct3D 12")
  endif()
endforeach()
message(STATUS "on Direct3D 11 the sky pass drew the sky of Direct3D 12 and of the guest helper")

# Once more for 620 frames with the GPU pass timings: the 600th harvested
# frame's window, with the host's own spans.
file(MAKE_DIRECTORY "${WORK_DIR}/timed")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}/timed"
          "--log_file=${WORK_DIR_WINDOWS}/timed/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d12 --qel_demo_frames=620 --qel_native_full_frame=true --qel_native_host=true
          --qel_native_shader_bridge=true --qel_native_gpu_timings=true
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache"
  RESULT_VARIABLE result
  TIMEOUT 300)
file(READ "${WORK_DIR}/timed/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the timed run: expected exit code 0, got '${result}'\n${log}")
endif()
if(NOT log MATCHES "Native GPU timing window: frames=600 "
   OR NOT log MATCHES "Native GPU timing: pass=view_overlays frames=600 "
   OR NOT log MATCHES "Native GPU timing: pass=hud frames=600 ")
  if(NOT log MATCHES "Native GPU timing unavailable: scene backend [^ ]+ has no timestamps")
    message(FATAL_ERROR "the timed run has no GPU timing window of the full frame:\n${log}")
  endif()
endif()
# Two views a frame: the static world pass's thousandth call, still
# drawing the demo's groups, nothing skipped or stale; the queue group's
# instance list is taken again after the moving box's source changed the
# tables.
if(NOT log MATCHES "Native full frame static world: frames=1000 skipped=0 stale=0 [^\n]* groups=3 draws=2 instances=6 renderer_draws=2 [^\n]* reused_moved=1 reused_instances=2 moved=1/0 ")
  message(FATAL_ERROR "the timed run's static world pass did not reach its thousandth call drawing the group:\n${log}")
endif()
# One ring times the frame: one window.
string(REGEX MATCHALL "Native GPU timing window: " windows "${log}")
list(LENGTH windows window_count)
if(window_count GREATER 1)
  message(FATAL_ERROR "the timed run logged ${window_count} GPU timing windows:\n${log}")
endif()
if(log MATCHES "Native GPU timing marker failed")
  message(FATAL_ERROR "a GPU timing marker failed in the timed run:\n${log}")
endif()
message(STATUS "the full frame's GPU pass timings reported their window")
