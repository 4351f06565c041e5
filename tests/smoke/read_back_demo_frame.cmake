# Runs the demo title on one scene back end and reads one of its frames back
# from that device: a corner must be the colour the guest cleared the frame
# to and the centre the colour of the guest's mesh through the guest's
# current material, drawn by the guest's indexed draw, a render surface and
# a post quad. The same frame and
# the next are written as BMPs beside the log: the corner quad, placed by
# the guest's constant registers, shows at two places in them. This checks
# the scene's pixels on roads whose frames cannot reach the window on every
# system (Direct3D 12 where devices share nothing).
#
# Both roads start the shader precompile over the demo's Shader folder into
# a fresh cache; on Direct3D 11 a second, short start finds the pass warm and
# its compositor shaders on disk.
#
# The same run checks the GPU synchronisation: the frames' worker signals
# reaching the guest, at most two behind the frames. The 60-frame messages
# also carry the busy ticks of the swaps' fence records, which grow.
#
# The swaps write the frame trace, a row per swap, and on Direct3D 12 the
# frame-time percentiles every 5 s of frames.
#
# FSR is asked for, but only the full frame's host arms it, and neither
# road runs the full frame: no frame says why FSR is not used. The scene
# end resolves the full scene into the guest's HDR texture.
#
# The shader bridge is on. On Direct3D 12 the guest locks, rewrites and
# unlocks the quad's vertices (in physical memory) at frame 300, so the
# buffer update is logged and a capture of frame 310 shows the mesh in its
# new colour.
#
# The Direct3D 11 road, whose frames reach the window, is the long run: 1,200
# frames with the simulation side native as well (render registry, loading
# transitions at frames 300 and 900, the static world walked natively in the
# frame dispatch), and a capture of frame 1,100 shows the boxes.
if(SCENE_BACKEND STREQUAL "d3d12")
  set(frames 700)
  set(trace_rows_wanted 300)
  # The static world walked natively in the frame dispatch (the preset full:
  # the default without the full frame), over the step's scene publication,
  # with the static world pass.
  set(capture_args --qel_demo_capture_frames=30,31,310 --qel_native_renderer=full --qel_native_frame_dispatch=true
      --qel_native_scene_static_walk=true --qel_native_scene_tree_published=true --qel_native_scene_group_order=true
      --qel_native_scene_visibility=true --qel_native_scene_tree=true --qel_native_bucket_dispatch=true
      --qel_native_static_world_pass=true)
else()
  set(frames 1200)
  set(trace_rows_wanted 1000)
  set(capture_args --qel_demo_capture_frames=30,31,1100 --qel_native_render_registry=true
      --qel_native_load_trace=true --qel_native_frame_dispatch=true --qel_native_scene_static_walk=true
      --qel_native_scene_tree_published=true --qel_native_scene_group_order=true
      --qel_native_scene_visibility=true --qel_native_scene_tree=true --qel_native_bucket_dispatch=true
      --qel_native_static_world_pass=true --qel_native_scene_queued=true --qel_native_scene_geometry_owned=true
      --qel_native_scene_selection_owned=true --qel_native_scene_camera_owned=true
      --qel_native_scene_material_owned=true --qel_native_scene_preload=true --qel_native_scene_geometry_deferred=true
      --qel_native_scene_activation_owned=true --qel_native_scene_material_deferred=true)
endif()
# The retained scene's boxes, observed from the guest's draws and drawn from
# each frame's publication, show in the captures above the mesh.
set(scene_args --qel_native_scene_membership_owned=true --qel_native_scene_sources_owned=true)
# The scene goes onto the output as it is (the demo's post effect off), so
# the pixels read back are the scene's own.
list(APPEND scene_args --qel_demo_post_effect=false)
# The mesh's material is activated natively each frame, and both audits
# compare the device with their predictions.
list(APPEND scene_args --qel_native_material_activation=true --qel_native_material_state_audit=true
     --qel_native_material_sampler_audit=true)
# Every draw also compares the setter-owned render words with the device's.
list(APPEND scene_args --qel_native_render_state_audit=true)
# The shared globals of the material's one shader pair are sampled once:
# the light it uses is listed for its vertex stage.
list(APPEND scene_args --qel_native_shared_constant_audit=4)
list(APPEND capture_args "--qel_native_frame_trace=${WORK_DIR_WINDOWS}/trace.csv" --qel_native_frame_times=true)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          "--qel_native_scene_backend=${SCENE_BACKEND}" --qel_demo_frames=${frames} --qel_demo_readback_frame=30
          ${capture_args} "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache"
          --qel_native_fsr=quality --qel_native_shader_bridge=true ${scene_args}
  RESULT_VARIABLE result
  TIMEOUT 900)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
string(REGEX MATCH "Native demo frame read back: frame=30 backend=([^ ]+) rgba=([0-9A-F]+) expected=([0-9A-F]+)"
       line "${log}")
if(NOT line)
  message(FATAL_ERROR "no read-back of frame 30 in the log:\n${log}")
endif()
set(backend "${CMAKE_MATCH_1}")
set(read "${CMAKE_MATCH_2}")
set(expected "${CMAKE_MATCH_3}")
if(NOT backend STREQUAL SCENE_BACKEND)
  message(FATAL_ERROR "the frame was drawn by '${backend}', not '${SCENE_BACKEND}'\n${log}")
endif()
if(NOT read STREQUAL expected)
  message(FATAL_ERROR "the ${SCENE_BACKEND} scene back end drew ${read} where the guest cleared to ${expected}\n${log}")
endif()

# The frame output of 0x8219C840 publishes the native full scene's output
# (the scene's clear colour, alpha 1); read back at the same frame, each
# channel mapped through the gamma table the guest loaded must be the clear
# colour mapped through it, within 1/255.
string(REGEX MATCH "Native frame output read back: frame=30 backend=([^ ]+) rgba=([0-9A-F]+) expected=([0-9A-F]+) gamma=([a-z]+)"
       output_line "${log}")
if(NOT output_line)
  message(FATAL_ERROR "no read-back of the frame output of frame 30 in the log:\n${log}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL SCENE_BACKEND OR NOT CMAKE_MATCH_4 STREQUAL "captured")
  message(FATAL_ERROR "the frame output was read back on '${CMAKE_MATCH_1}' with gamma '${CMAKE_MATCH_4}': '${output_line}'")
endif()
set(output_read "${CMAKE_MATCH_2}")
set(output_expected "${CMAKE_MATCH_3}")
foreach(at 0 2 4 6)
  string(SUBSTRING "${output_read}" ${at} 2 read_channel)
  string(SUBSTRING "${output_expected}" ${at} 2 expected_channel)
  math(EXPR difference "0x${read_channel} - 0x${expected_channel}")
  if(difference GREATER 1 OR difference LESS -1)
    message(FATAL_ERROR "the frame output reads ${output_read} where the clear colour through the gamma table is ${output_expected}\n${log}")
  endif()
endforeach()
foreach(absent "Native frame publication:" "Native direct frame resolve:" "Native output capture:")
  string(FIND "${log}" "${absent}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "'${absent}' in the log:\n${log}")
  endif()
endforeach()

# The Direct3D 12 road runs the preset full, which leaves the full frame
# out: the frame dispatch draws, so the pixels read back are the
# dispatch's, and none of the native frame's lines appear.
if(SCENE_BACKEND STREQUAL "d3d12")
  if(log MATCHES "Native full frame plan:|Native full frame dispatch:|Native full frame pass unimplemented:|Native full frame: not in this build")
    message(FATAL_ERROR "the default preset logged the native frame's lines:\n${log}")
  endif()
endif()

string(REGEX MATCH "Native demo frame centre read back: frame=30 backend=[^ ]+ rgba=([0-9A-F]+)" mesh_line "${log}")
if(NOT mesh_line)
  message(FATAL_ERROR "no read-back of the mesh in frame 30 in the log:\n${log}")
endif()
set(centre "${CMAKE_MATCH_1}")
# The mesh is the guest's own indexed draw with the guest's current
# material, which the shader bridge observed: its shaders, constants,
# texture and sampler. Its colour is the mesh's (lit from straight ahead)
# times the texture's texel (50A0C8) times the tint (1, 0.5, 0.25), each
# channel within 1/255. The indexed draw refuses none of the mesh's draws.
if(log MATCHES "Native indexed upload: [^\n]*caller=0x821a51c4\\)")
  message(FATAL_ERROR "the indexed draw refused the frame's mesh:\n${log}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/demo_material_colour.cmake)
set(mesh_colour "${DEMO_MESH_COLOUR}")
expect_material_colour("${centre}" "${mesh_colour}" "the ${SCENE_BACKEND} scene back end's centre")
# In the long run the scene queue groups' published activations count among
# the activations, so which counts show the mesh's own is not fixed there.
if(frames EQUAL 1200)
  if(NOT log MATCHES "Native shader bridge: activation=[1-5], VS=0x82028500, PS=0x82028580, resolved=true, misses=0, uploads=[0-9]+, optimized_out=0, parameter_errors=0, texture_bindings=[1-5], texture_missing=0, texture_binding_errors=0, sampler_bindings=[1-5], sampler_states=1")
    message(FATAL_ERROR "the mesh's material was not resolved by the shader bridge in the long run:\n${log}")
  endif()
  set(activation_lines)
else()
  # The view's mesh draws at the view's opening activate the mesh's
  # material first; the title's sky, drawn first by its render object,
  # activates its pass (the static groups' pair, two uploads); the walk
  # owner's two scene queue groups (through the guest traversal of the
  # first frame) then activate the static groups' pair, the third queue
  # group its variant vertex handle as the fifth, the last the bridge logs.
  set(activation_lines
      "Native shader bridge: activation=1, VS=0x82028500, PS=0x82028580, resolved=true, misses=0, uploads=5, optimized_out=0, parameter_errors=0, texture_bindings=1, texture_missing=0, texture_binding_errors=0, sampler_bindings=1, sampler_states=1"
      "Native shader bridge: activation=2, VS=0x82030800, PS=0x82030880, resolved=true, misses=0, uploads=7, optimized_out=0, parameter_errors=0, texture_bindings=1, texture_missing=0, texture_binding_errors=0, sampler_bindings=1, sampler_states=1"
      "Native shader bridge: activation=5, VS=0x82032c80, PS=0x82030880, resolved=true, misses=0, uploads=13, optimized_out=0, parameter_errors=0, texture_bindings=1, texture_missing=0, texture_binding_errors=0, sampler_bindings=1, sampler_states=1")
endif()
foreach(line "Native shader bridge: owner=0x8202f000, 2 guest shaders registered" ${activation_lines}
             "Native shared constant audit: pairs=1, unsupplied_uses=0, distinct_unsupplied=0, both_supplied=0, split_storage=0")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
# Four box instances of one source, one retained draw and one interned
# material: one instanced draw per publication. On the Direct3D 12 road the
# native preset has the between-frame step publish the scene (the tick is
# the simulation's) and the frame record it; on the 11 road the frame
# publishes the scene itself, one tick a frame, except in the long run,
# whose queued scene path has the step publish as well. The step publishes
# from its first step on, with the static group's preloaded geometry,
# possibly before a frame has observed the boxes: its first publications
# may hold none.
#
# Where the scene queue's published path runs (these two runs), its groups'
# parts are populated too: four queued objects more in the store, and the
# tinted instances the queue captured (both on Direct3D 12, whose geometry
# handoff is not deferred; the second on Direct3D 11, where the guest sets
# up the first), which the queue groups' own batches draw; the
# publication's recording draws the boxes only.
if(SCENE_BACKEND STREQUAL "d3d12" OR frames EQUAL 1200)
  set(ticks "[0-9]+" "[0-9]+")
  set(counts "[0-9]+" "[0-9]+")
  # The variant queue group among them, with the variant program the title
  # published for it, and the box source's seven world-only instances,
  # which the scene world's static world pass draws.
  set(queued_sources 18)
  set(scene_objects "objects=${queued_sources} sources=${queued_sources} drawn=4 culled=0 draws=1 instanced_draws=1")
  if(NOT log MATCHES "Native scene step publication: tick=[0-9]+ sources=${queued_sources} count=[0-9]+\n")
    message(FATAL_ERROR "the between-frame step did not publish the scene:\n${log}")
  endif()
  # On Direct3D 12 the scene sources' static group is preloaded: built
  # once, then proved unchanged by sampling (no mesh-watch audit here). The
  # demo's three scene queue groups are scene source groups too, preloaded
  # once the demo has registered their buffers at its first queue draw;
  # until then a step defers them, with those two texts only.
  if(SCENE_BACKEND STREQUAL "d3d12")
    if(NOT log MATCHES "Native scene geometry preload: groups=4 ready=4 loaded=4 reused=0 verified=[0-9]+ unchanged=[1-9][0-9]* deferred=[0-9]+"
       OR NOT log MATCHES "Native scene material preload: groups=4 ready=4 loaded=4 reused=0 constants=0 unchanged=[1-9][0-9]* deferred=[0-9]+")
      message(FATAL_ERROR "the static group was not preloaded on ${SCENE_BACKEND}:\n${log}")
    endif()
    string(REGEX MATCHALL "preload deferred: [^\n]*" deferrals "${log}")
    foreach(deferral IN LISTS deferrals)
      if(NOT deferral MATCHES "^preload deferred: (static preload requires registered physical geometry|material awaits group descriptor)")
        message(FATAL_ERROR "a preload was deferred for another reason ('${deferral}'):\n${log}")
      endif()
    endforeach()
  endif()
else()
  set(ticks 1 3)
  set(counts 1 3)
  set(scene_objects "objects=4 sources=4 drawn=4 culled=0 draws=1 instanced_draws=1")
endif()
foreach(count IN LISTS counts)
  list(POP_FRONT ticks tick)
  set(pattern "Native scene publication: tick=${tick} ${scene_objects} count=${count}")
  if(NOT log MATCHES "${pattern}")
    message(FATAL_ERROR "no line matching '${pattern}' in the log:\n${log}")
  endif()
endforeach()
if(log MATCHES "Native scene step publication failed")
  message(FATAL_ERROR "the between-frame step's scene publication failed:\n${log}")
endif()
foreach(line "Native material activation: count=1 (native traversal/shaders/constants/samplers/state; aliased uploads, texture retirement and scissor callbacks retained)"
             "Native material state audit: checked=4 mismatches=0" "Native material sampler audit: checked=4 mismatches=0")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
if(log MATCHES "Native material (state mismatch|sampler mismatch|activation failed)")
  message(FATAL_ERROR "the native material activation differs from the guest's:\n${log}")
endif()
if(NOT log MATCHES "Native render-state ownership audit: device=0x82004000, publications=[0-9]+, checks=[0-9]+, missing=0, mismatches=0,")
  message(FATAL_ERROR "the render-state ownership audit did not run clean:\n${log}")
endif()
if(log MATCHES "Native render-state ownership audit: [^\n]*(missing|mismatches)=[1-9]" OR
   log MATCHES "Native render-state publication failed")
  message(FATAL_ERROR "the setter-owned render words differ from the device's:\n${log}")
endif()
if(log MATCHES "Native scene (observation|publication): [^\n]*failure")
  message(FATAL_ERROR "the retained scene failed:\n${log}")
endif()
# The corner quad: the game's own effect and DDS image, two texels of its
# checker, placed where the guest's constants of that frame put it.
foreach(texel 0 1)
  string(REGEX MATCH "Native demo corner read back: frame=30 backend=[^ ]+ texel=${texel} rgba=([0-9A-F]+) expected=([0-9A-F]+)"
         corner_line "${log}")
  if(NOT corner_line OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
    message(FATAL_ERROR "the corner quad's texel ${texel} is wrong or was not read back ('${corner_line}'):\n${log}")
  endif()
endforeach()
if(NOT log MATCHES "Native render target: begins=5, valid_resolves=5, unwritten=0")
  message(FATAL_ERROR "the render target's ends did not resolve written content:\n${log}")
endif()
# The indexed draws' meshes are built once and hit after.
if(NOT log MATCHES "Native indexed upload: uploaded=[0-9]+, errors=[0-9]+, submitted=[1-9][0-9]*, [^\n]*mesh_hits=[1-9]")
  message(FATAL_ERROR "the indexed draws' mesh cache did not hit:\n${log}")
endif()

# The capture: 1280 x 720 at 24 bits, rows top to bottom, blue green red.
set(bmp "${WORK_DIR}/demo-frame-30.bmp")
if(NOT EXISTS "${bmp}")
  message(FATAL_ERROR "frame 30 was not captured to ${bmp}:\n${log}")
endif()
file(SIZE "${bmp}" bmp_size)
if(NOT bmp_size EQUAL 2764854)
  message(FATAL_ERROR "the capture holds ${bmp_size} bytes, not 54 + 1280 x 720 x 3")
endif()
function(bmp_pixel x y out)
  math(EXPR at "54 + (${y} * 1280 + ${x}) * 3")
  file(READ "${bmp}" bgr OFFSET ${at} LIMIT 3 HEX)
  string(SUBSTRING "${bgr}" 0 2 blue)
  string(SUBSTRING "${bgr}" 2 2 green)
  string(SUBSTRING "${bgr}" 4 2 red)
  string(TOUPPER "${red}${green}${blue}" rgb)
  set(${out} "${rgb}" PARENT_SCOPE)
endfunction()
bmp_pixel(4 4 bmp_corner)
bmp_pixel(640 360 bmp_centre)
string(SUBSTRING "${expected}" 0 6 clear_rgb)
string(SUBSTRING "${mesh_colour}" 0 6 mesh_rgb)
if(NOT bmp_corner STREQUAL clear_rgb)
  message(FATAL_ERROR "the capture shows ${bmp_corner} in a corner, not the clear ${clear_rgb}")
endif()
expect_material_colour("${bmp_centre}" "${mesh_rgb}" "the capture of frame 30's centre")
# The render target's resolved texture, sampled by the guest's quad of the
# textured 2D pair in the scene's upper right (clip 0.55 to 0.8): what the
# guest's clear defined (ARGB FF204080), through the resolve, on this road,
# at the quad's centre exactly and within 1/255 over it; the scene around.
if(NOT log MATCHES "Native Utility draw: submitted=[0-9]+, VS=VS_2DTex, PS=PS_Tex, vertices=4, lines=false, scene=true, ")
  message(FATAL_ERROR "the render target's texture was not drawn into the scene by the Utility path:\n${log}")
endif()
bmp_pixel(1072 117 resolved_centre)
if(NOT resolved_centre STREQUAL "204080")
  message(FATAL_ERROR "the capture of frame 30 shows ${resolved_centre} at the render target's quad's centre, not its clear 204080")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/target_clear_pixels.cmake)
check_target_clear_pixels("${bmp}" 30)
# Left of the mesh: the static world's box, which the static world pass
# draws in its flat colour where the group's world and the scene camera of
# its constants put it, within 1/255 a channel.
foreach(place "128;374" "160;403" "192;432")
  list(GET place 0 x)
  list(GET place 1 y)
  bmp_pixel(${x} ${y} static_box)
  foreach(at 0 2 4)
    string(SUBSTRING "${static_box}" ${at} 2 read_channel)
    string(SUBSTRING "30D050" ${at} 2 expected_channel)
    math(EXPR difference "0x${read_channel} - 0x${expected_channel}")
    if(difference GREATER 1 OR difference LESS -1)
      message(FATAL_ERROR "the capture of frame 30 shows ${static_box} at (${x}, ${y}), not the static world's box 30D050\n${log}")
    endif()
  endforeach()
endforeach()
if(SCENE_BACKEND STREQUAL "d3d12")
  # The rewritten quad (0xFFE04020), and the unlock's line.
  set(bmp "${WORK_DIR}/demo-frame-310.bmp")
  if(NOT EXISTS "${bmp}")
    message(FATAL_ERROR "frame 310 was not captured to ${bmp}:\n${log}")
  endif()
  bmp_pixel(640 360 rewritten_centre)
  expect_material_colour("${rewritten_centre}" "E04020" "after the rewrite at frame 300 the capture's centre")
  if(NOT log MATCHES "Native buffer update: owner=0x8200b000, model_tracked=false, notification=1")
    message(FATAL_ERROR "no buffer update line for the rewritten quad:\n${log}")
  endif()
  if(log MATCHES "override \"sub_[0-9A-F]+\" at [0-9A-F]+ failed")
    message(FATAL_ERROR "a buffer override failed:\n${log}")
  endif()
  foreach(line "Demo title: world walk 600: bucketed=2 stamped=4 queued=0"
               "Native scene walk publication: gathers=4 ")
    string(FIND "${log}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "no line '${line}' in the Direct3D 12 run's log:\n${log}")
    endif()
  endforeach()
  if(log MATCHES "fell back|Native static world pass disabled|Native scene membership header changed")
    message(FATAL_ERROR "a native walk fell back to the guest in the Direct3D 12 run:\n${log}")
  endif()
  # The static world pass over each owner's published group order: the
  # first scene queue group and the scene world's box drawn natively, the
  # second queue group (a scissor state in its material) handed to the
  # guest's scene queue routine after the native groups before it were
  # replayed onto the device; the box's pixels above are the pass's.
  include(${CMAKE_CURRENT_LIST_DIR}/hooked_static_world_lines.cmake)
  expect_hooked_static_world_passes("${log}" "the Direct3D 12 run")
else()
  # The long run: the simulation side's lines, and the boxes on screen.
  foreach(line "Native render registry: generation=1000 "
               "Demo title: world walk 1200: bucketed=2 stamped=4 queued=0"
               "Native static group execution: group=0x8202d080 completed=true recorded_batches=0 compatibility_calls=5 boundary_mask=0x1c"
               "Native static group execution: group=0x8202d0c0 completed=true recorded_batches=0 compatibility_calls=9 boundary_mask=0x1c"
               "Native static group execution: group=0x8202d080 completed=true recorded_batches=1 compatibility_calls=0 boundary_mask=0x0"
               "Native static group execution: group=0x8201d380 completed=true recorded_batches=1 compatibility_calls=0 boundary_mask=0x0"
               "Native static group execution: group=0x8202d0c0 completed=true recorded_batches=1 compatibility_calls=1 boundary_mask=0x4"
               "Native published geometry setup: groups=4 "
               "Native published activation: count=4 "
               "Native material handoff: groups=2 ")
    string(FIND "${log}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "no line '${line}' in the long run's log:\n${log}")
    endif()
  endforeach()
  # The tinted instance the queue captured is drawn at its published world.
  if(NOT log MATCHES "Native queued scene capture: captures=[0-9]+ reused=[0-9]+ published_worlds=1\n")
    message(FATAL_ERROR "no published world of the captured queue instance in the long run's log:\n${log}")
  endif()
  # The static world passes draw the first queue group and the box
  # natively every frame and hand the scissor group to the guest's scene
  # queue routine, whose published path draws it (the lines above).
  include(${CMAKE_CURRENT_LIST_DIR}/hooked_static_world_lines.cmake)
  expect_hooked_static_world_passes("${log}" "the long run")
  # The variant queue group's pass binds the variant program the title
  # published for it: none of its draws is refused for its pair.
  if(log MATCHES "Native indexed upload: indexed shader changed outside material activation")
    message(FATAL_ERROR "a queued draw was refused for a pair its activation did not bind:\n${log}")
  endif()
  # The guest's physical writes before a queue group are accounted for at
  # its start (or by the indexed draw or the model publication before it,
  # which take the batch first; only the first eight batches are logged),
  # so the published path no longer declines for them.
  if(NOT log MATCHES "Native buffer write batch: ranges=[0-9]+, all=false, affected=[0-9]+, all_batches=0, pages=0 \\((before group resolution|deferred notifications|before model publication)\\)")
    message(FATAL_ERROR "no write batch accounted before a group's resolution in the long run's log:\n${log}")
  endif()
  if(log MATCHES "Native published geometry draw declined: pending resource writes")
    message(FATAL_ERROR "the published path declined for writes already accounted for:\n${log}")
  endif()
  # The published groups' geometry is installed on the device on the host
  # (the guest's setters bind only before the first publication): fewer
  # than the 7,200 binds of 1,200 frames of two groups through the setters.
  # Every draw of the queue groups goes to the indexed draw override: the
  # scene queue override takes each group from its first frame, and its
  # guest steps' draws (the tinted instance, the rewrite's frames, the third
  # group's object) are the indexed draw's, completed on the host. The demo's
  # own queue body therefore draws at most the six objects of the frames
  # before the first queue draw (none, or one to three frames on a loaded
  # machine). Activations: four a frame for the queues (the scissor group's
  # and the variant group's guest passes, and the replays that hand each
  # static world pass's native groups to the device; the box's pass runs
  # after the line of frame 1200, so 1199 of its replays are counted), one
  # a frame for the title's sky, and from frame 520 one for each of the
  # render helper's two models; two more in the first frames, whose passes
  # hand the first queue group to the guest before its parts are published.
  math(EXPR queue_activations "4 * 1200 + 1 + 1200 + 2 * (1200 - 520)")
  if(NOT log MATCHES "Demo title: scene queues 1200: enqueued=0 binds=([0-9]+) activations=${queue_activations} draws=([0-9]+) indices=([0-9]+)")
    message(FATAL_ERROR "no scene queue line at frame 1200 in the long run's log:\n${log}")
  endif()
  set(queue_binds ${CMAKE_MATCH_1})
  set(queue_draws ${CMAKE_MATCH_2})
  math(EXPR queue_indices_expected "${queue_draws} * 6")
  set(queue_indices ${CMAKE_MATCH_3})
  math(EXPR queue_draws_frames "${queue_draws} % 6")
  if(NOT queue_indices EQUAL queue_indices_expected OR NOT queue_draws_frames EQUAL 0 OR queue_draws GREATER 18)
    message(FATAL_ERROR "the demo's queue body drew the queue groups past their first frames (draws=${queue_draws} indices=${queue_indices}):\n${log}")
  endif()
  if(NOT log MATCHES "Native indexed upload: uploaded=4000, errors=[0-9]+, submitted=4000,")
    message(FATAL_ERROR "the queue groups' draws did not reach the indexed draw (no 4,000th submission):\n${log}")
  endif()
  if(NOT queue_binds LESS 7200)
    message(FATAL_ERROR "the guest's setters bound every group (${queue_binds} binds): no host installation:\n${log}")
  endif()
  # The demo's scratch model buffers, built at frames 100, 700 and destroyed
  # at 400, 1000, are tracked and cleaned up by the model buffer overrides
  # (only the first eight constructions and index publications are logged,
  # and the title's start-up buffers, the static box's among them, come
  # first).
  foreach(line "Native model index publication: owner=0x82020074, indices=36, "
               "Native model cleanup completed: owner=0x82031680, index=true, unbound=false, releases=4 ")
    string(FIND "${log}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "no model buffer line '${line}' in the long run's log:\n${log}")
    endif()
  endforeach()
  # The step publishes (the queued path), so the tick is the simulation's;
  # the 600th recorded publication is logged.
  if(NOT log MATCHES "Native scene publication: tick=[0-9]+ ${scene_objects} count=600\n")
    message(FATAL_ERROR "no 600th scene publication line in the long run's log:\n${log}")
  endif()
  # The demo's queue groups go through the scene queue override (the third,
  # refused by its eligibility, drawn by the guest); the demo's LOD is
  # enqueued natively every frame (its guest routine never links). The
  # groups' geometry, registered through the demo's static-group producer,
  # is preloaded and published with the mesh material's program: each setup
  # defers the guest's bindings and answers the material from the program
  # under the pass camera; the handoff then binds the geometry and activates
  # the material the guest's way (2). On the first frame each object takes
  # the guest's setup and draw (3, 4) while its group's parts are populated;
  # from the next step on the first object is the group's published draw and
  # the second takes the transform route, one batch a group, and only the
  # audited material's hand-off is the guest's (2).
  if(log MATCHES "Native static group execution: group=0x8202d0[8c]0 completed=false|Native scene queue fallback|override \"sub_821D96D8\"|override \"sub_821BEE68\"")
    message(FATAL_ERROR "a scene queue group fell back or failed in the long run:\n${log}")
  endif()
  if(NOT log MATCHES "Native scene geometry preload: groups=4 ready=4 loaded=4 reused=0 "
     OR NOT log MATCHES "Native scene material preload: groups=4 ready=4 loaded=4 reused=0 "
     OR log MATCHES "preload deferred:")
    message(FATAL_ERROR "the scene queue groups were not preloaded in the long run:\n${log}")
  endif()
  foreach(event transition_to_loading transition_to_play)
    string(REGEX MATCHALL "Native load trace: event=${event} " events "${log}")
    list(LENGTH events count)
    if(NOT count EQUAL 2)
      message(FATAL_ERROR "expected two ${event} events in 1,200 frames, got ${count}:\n${log}")
    endif()
  endforeach()
  if(log MATCHES "fell back|Native static world pass disabled|Native scene membership header changed")
    message(FATAL_ERROR "a native walk fell back to the guest in the long run:\n${log}")
  endif()
  # The demo's world step builds a sky every 200 steps before it destroys
  # the old one: constructions 1 to 4 are logged, later ones only at powers
  # of two (how many steps 1,200 frames take depends on the host's pacing).
  foreach(n 1 2 3 4)
    if(NOT log MATCHES "Native sky: constructed clSky 0x82088(000|200) \\(constructions=${n}\\)")
      message(FATAL_ERROR "no sky construction ${n} in the long run's log:\n${log}")
    endif()
  endforeach()
  if(log MATCHES "a sky object override has no table slot")
    message(FATAL_ERROR "a sky object override was not installed:\n${log}")
  endif()
  string(REGEX MATCHALL "Native sky: constructed clSky 0x[0-9a-f]+ \\(constructions=[0-9]+\\)" skies "${log}")
  foreach(sky IN LISTS skies)
    string(REGEX REPLACE ".*constructions=([0-9]+).*" "\\1" n "${sky}")
    math(EXPR below "${n} & (${n} - 1)")
    if(n GREATER 4 AND NOT below EQUAL 0)
      message(FATAL_ERROR "sky construction ${n}, past the fourth and no power of two, was logged:\n${log}")
    endif()
  endforeach()
  # The boxes' checker (blue on orange) fills a band across the upper part
  # of the frame: a grid of samples over it finds its blue squares.
  set(bmp "${WORK_DIR}/demo-frame-1100.bmp")
  if(NOT EXISTS "${bmp}")
    message(FATAL_ERROR "frame 1100 was not captured to ${bmp}:\n${log}")
  endif()
  set(blue_samples 0)
  foreach(y 80 110 140 170 200 230 260)
    foreach(x 260 340 420 500 580 660 740 820 900 980)
      bmp_pixel(${x} ${y} sample)
      string(SUBSTRING "${sample}" 0 2 red)
      string(SUBSTRING "${sample}" 4 2 blue)
      math(EXPR red_value "0x${red}")
      math(EXPR blue_value "0x${blue}")
      if(blue_value GREATER red_value)
        math(EXPR blue_samples "${blue_samples} + 1")
      endif()
    endforeach()
  endforeach()
  if(blue_samples LESS 10)
    message(FATAL_ERROR "the capture of frame 1100 shows ${blue_samples} of 70 samples of the boxes' blue ('${bmp}')")
  endif()
  # Below them the mesh, rewritten at frame 300 (E04020), through the
  # guest's material still.
  bmp_pixel(640 360 long_run_centre)
  expect_material_colour("${long_run_centre}" "E04020" "the capture of frame 1100's centre")
endif()

# The quad moves with the frame: the guest's placement registers of frames
# 30 and 31 put its first texel at two places, and each capture shows it
# there.
set(corner_places "")
foreach(frame 30 31)
  set(frame_bmp "${WORK_DIR}/demo-frame-${frame}.bmp")
  if(NOT EXISTS "${frame_bmp}")
    message(FATAL_ERROR "frame ${frame} was not captured to ${frame_bmp}:\n${log}")
  endif()
  string(REGEX MATCH "Native demo corner at capture: frame=${frame} x=([0-9]+) y=([0-9]+) rgba=([0-9A-F]+)"
         place_line "${log}")
  if(NOT place_line)
    message(FATAL_ERROR "no corner place for the capture of frame ${frame}:\n${log}")
  endif()
  set(x "${CMAKE_MATCH_1}")
  set(y "${CMAKE_MATCH_2}")
  string(SUBSTRING "${CMAKE_MATCH_3}" 0 6 texel_rgb)
  set(bmp "${frame_bmp}")
  bmp_pixel(${x} ${y} captured)
  if(NOT captured STREQUAL texel_rgb)
    message(FATAL_ERROR "the capture of frame ${frame} shows ${captured} at (${x}, ${y}), not the corner's ${texel_rgb}")
  endif()
  list(APPEND corner_places "${x},${y}")
endforeach()
list(GET corner_places 0 place_30)
list(GET corner_places 1 place_31)
if(place_30 STREQUAL place_31)
  message(FATAL_ERROR "the corner quad stayed at ${place_30} from frame 30 to frame 31")
endif()

# The finish stage copies the scene onto the output first, one quad of the
# textured 2D pair; then the quad list: eight vertices of a quad list drawn
# over the output by the guest's utility draw with the untextured 2D pair,
# which the Utility path records natively; both rectangles show in their
# guest colours, read back and captured.
if(NOT log MATCHES "Native Utility draw: submitted=1, VS=VS_2DTex, PS=PS_Tex, vertices=4, lines=false, scene=false, reverse_depth=false\n")
  message(FATAL_ERROR "the demo's scene was not copied onto the output by the Utility path:\n${log}")
endif()
if(NOT log MATCHES "Native Utility draw: submitted=2, VS=VS_2D, PS=PS_Main, vertices=8, lines=false, scene=false, reverse_depth=false\n")
  message(FATAL_ERROR "the demo's quad list was not drawn by the Utility path:\n${log}")
endif()
if(log MATCHES "Native Utility quad: ")
  message(FATAL_ERROR "the demo's quad list failed:\n${log}")
endif()
set(bmp "${WORK_DIR}/demo-frame-30.bmp")
foreach(quad 0 1)
  string(REGEX MATCH "Native Utility quad read back: frame=30 backend=[^ ]+ quad=${quad} x=([0-9]+) y=([0-9]+) rgba=([0-9A-F]+) expected=([0-9A-F]+)"
         quad_line "${log}")
  if(NOT quad_line OR NOT CMAKE_MATCH_3 STREQUAL CMAKE_MATCH_4)
    message(FATAL_ERROR "the quad list's rectangle ${quad} is wrong or was not read back ('${quad_line}'):\n${log}")
  endif()
  string(SUBSTRING "${CMAKE_MATCH_4}" 0 6 quad_rgb)
  bmp_pixel(${CMAKE_MATCH_1} ${CMAKE_MATCH_2} captured)
  if(NOT captured STREQUAL quad_rgb)
    message(FATAL_ERROR "the capture of frame 30 shows ${captured} where the quad list's rectangle ${quad} is ${quad_rgb}")
  endif()
endforeach()

# GPU timing is the full frame's pass timings and the scene's GPU span
# alone, both off here.
if(log MATCHES "Native GPU timing")
  message(FATAL_ERROR "GPU timing ran with its options off:\n${log}")
endif()

string(REGEX MATCHALL
       "Demo title: frame [0-9]+, signals [0-9]+, worker runs [0-9]+, fence waits [0-9]+, busy ticks [0-9]+" messages
       "${log}")
list(LENGTH messages count)
math(EXPR wanted "${frames} / 60")
if(NOT count EQUAL wanted)
  message(FATAL_ERROR "expected ${wanted} frame messages with signal counts, found ${count}:\n${log}")
endif()
# The busy ticks are the swaps' fence records as the statistics flips
# published them: they grow from one message to the next.
set(previous_busy -1)
foreach(message_line IN LISTS messages)
  string(REGEX MATCH "frame ([0-9]+), signals ([0-9]+), worker runs ([0-9]+), fence waits ([0-9]+), busy ticks ([0-9]+)"
         _ "${message_line}")
  math(EXPR behind "${CMAKE_MATCH_1} - ${CMAKE_MATCH_2}")
  if(behind LESS 0 OR behind GREATER 2)
    message(FATAL_ERROR "the delivered signals are ${behind} behind the frames: '${message_line}'\n${log}")
  endif()
  # Each frame's worker signal reaches the worker at the latest in the next
  # frame's wait; the frame's own submission comes after the line.
  math(EXPR runs_behind "${CMAKE_MATCH_1} - ${CMAKE_MATCH_3}")
  math(EXPR waits_behind "${CMAKE_MATCH_1} - ${CMAKE_MATCH_4}")
  if(runs_behind LESS 1 OR runs_behind GREATER 2 OR NOT waits_behind EQUAL 1)
    message(FATAL_ERROR "the worker runs or fence waits do not follow the frames: '${message_line}'\n${log}")
  endif()
  if(NOT CMAKE_MATCH_5 GREATER previous_busy OR CMAKE_MATCH_5 EQUAL 0)
    message(FATAL_ERROR "the busy ticks did not grow: '${message_line}'\n${log}")
  endif()
  set(previous_busy ${CMAKE_MATCH_5})
endforeach()
message(STATUS "the ${SCENE_BACKEND} scene back end drew the guest's colour ${read} and its mesh ${centre}; ${count} messages with signals")

block()
  set(trace "${WORK_DIR}/trace.csv")
  if(NOT EXISTS "${trace}")
    message(FATAL_ERROR "no frame trace at ${trace}:\n${log}")
  endif()
  file(STRINGS "${trace}" trace_lines)
  list(LENGTH trace_lines trace_count)
  list(GET trace_lines 0 header)
  string(STRIP "${header}" header)
  if(NOT header STREQUAL "epoch_ms,device,interval_ms,between_swaps_ms,submit_ms,gpu_wait_ms,pacing_ms,engine_wait_ms,guest_fence_sleep_ms,shared_slot_wait_ms,backend_frame_wait_ms,engine_extra_steps,process_cpu_ms,swap_thread_cpu_ms,swap_thread_id,steps,step_dispatch_ms,render_helper_ms,frame_transition_ms,geometry_draws,game_tick")
    message(FATAL_ERROR "the frame trace's header is '${header}'")
  endif()
  math(EXPR trace_rows "${trace_count} - 1")
  if(trace_rows LESS trace_rows_wanted)
    message(FATAL_ERROR "the frame trace holds ${trace_rows} rows, fewer than ${trace_rows_wanted} swaps")
  endif()
  foreach(index RANGE 1 ${trace_rows})
    list(GET trace_lines ${index} row)
    string(STRIP "${row}" row)
    string(REPLACE "," ";" fields "${row}")
    list(LENGTH fields field_count)
    if(NOT field_count EQUAL 21)
      message(FATAL_ERROR "frame trace row ${index} has ${field_count} columns: '${row}'")
    endif()
  endforeach()
  # The first row has no previous one: its intervals and increases are 0.
  list(GET trace_lines 1 first_row)
  string(STRIP "${first_row}" first_row)
  string(REPLACE "," ";" first_fields "${first_row}")
  foreach(column 2 3 7 8 9 10 11 12 13 15 16 17 18 19)
    list(GET first_fields ${column} value)
    if(NOT value STREQUAL "0")
      message(FATAL_ERROR "column ${column} of the first trace row is '${value}', not 0: '${first_row}'")
    endif()
  endforeach()
  string(REGEX MATCHALL "Native frame times: frames=[0-9]+ span_ms=[0-9.]+ p50_ms=[0-9.]+ p90_ms=[0-9.]+ p99_ms=[0-9.]+ p99_9_ms=[0-9.]+ max_ms=[0-9.]+ mean_ms=[0-9.]+ spikes=[0-9]+ suppressed_spikes=[0-9]+ hist=[^\n]+"
         reports "${log}")
  list(LENGTH reports report_count)
  if(SCENE_BACKEND STREQUAL "d3d12" AND report_count LESS 1)
    message(FATAL_ERROR "no frame-time percentile lines:\n${log}")
  endif()
  if(log MATCHES "Native frame trace: ")
    message(FATAL_ERROR "the frame trace failed:\n${log}")
  endif()
  message(STATUS "the frame trace holds ${trace_rows} rows; ${report_count} frame-time reports")
endblock()

if(log MATCHES "FSR unavailable: ")
  message(FATAL_ERROR "a frame without the full frame armed FSR:\n${log}")
endif()

# The scene's post resolves the full scene into the HDR texture its owner
# names at +104 (the plain resolve), logged at counts 1 to 5.
foreach(count 1 5)
  set(expected "Native HDR scene resolve: count=${count}, texture=0x82019000, initialized=true, frame_complete=false")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'${expected}' missing from the log:\n${log}")
  endif()
endforeach()
foreach(absent "Native HDR scene resolve: count=6," "FSR frame not dispatched" "expected full-frame HDR texture"
    "Native demo FSR:")
  string(FIND "${log}" "${absent}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "'${absent}' in the log:\n${log}")
  endif()
endforeach()

# The guest's full scene on the scene back end, beside the frame above: one
# native scene for its owner, begun and ended every frame, logged at counts
# 1 to 5; its ordinary output holds the contract.
string(REGEX MATCHALL "Native full scene allocated: owner=0x82011000, 1280x720, samples=1, guest_surface=0x82011100"
       allocated "${log}")
list(LENGTH allocated allocations)
if(NOT allocations EQUAL 1)
  message(FATAL_ERROR "expected one native full scene allocation, found ${allocations}:\n${log}")
endif()
set(scene_lines "Native untiled scene viewport: caller=0x8219c828, requested=1280x720, stored=1280x720")
foreach(count 1 2 3 4 5)
  list(APPEND scene_lines "Native full scene begin: count=${count}, clear_depth=0, color="
    "Native full scene end: count=${count}, resolve_mode=1, frame_complete=false")
endforeach()
foreach(expected IN LISTS scene_lines)
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'${expected}' missing from the log:\n${log}")
  endif()
endforeach()
foreach(absent "Native full scene begin: count=6," "Native full scene end: count=6," "Native ordinary output pending"
    "Native full scene begin: [^c]")
  if(log MATCHES "${absent}")
    message(FATAL_ERROR "'${absent}' in the log:\n${log}")
  endif()
endforeach()

foreach(pattern
    "Native shader precompile: starting on [0-9]+ threads for [^\n]*game"
    "Native shader precompile: finished in [0-9]+ ms; effects=2 entries=3 done=3 failed=0 compiles=3\n")
  if(NOT log MATCHES "${pattern}")
    message(FATAL_ERROR "no line matching '${pattern}' in the log:\n${log}")
  endif()
endforeach()
if(NOT SCENE_BACKEND STREQUAL "d3d11")
  return()
endif()
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/second.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          "--qel_native_scene_backend=${SCENE_BACKEND}" --qel_demo_frames=5
          "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache"
          --qel_native_shader_bridge=true --qel_native_scene_tree=true --qel_native_static_world_pass=true
  RESULT_VARIABLE result
  TIMEOUT 120)
file(READ "${WORK_DIR}/second.log" second)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the second start: expected exit code 0, got '${result}'\n${second}")
endif()
# Every variant of the material, the reversed-depth vertex one included,
# compiled at the first start and comes from the disk cache now. (The
# static shader's entry has a return semantic, which the depth reversal
# does not rewrite: its plain variant stands in, compiled once.)
if(log MATCHES "Native shader bridge: reversed variant of MaterialVS not compiled"
   OR second MATCHES "Native shader bridge: reversed variant of MaterialVS not compiled")
  message(FATAL_ERROR "the material's reversed-depth vertex variant did not compile:\n${log}\n${second}")
endif()
foreach(pattern
    "Native shader precompile: skipped in [0-9]+ ms; effects=0 entries=0 done=0 failed=0 compiles=0; warm: the cache holds this build's pass"
    "Native first-use caches: [^\n]* shaders compiled=0 [^\n]* disk_hits=[1-9]")
  if(NOT second MATCHES "${pattern}")
    message(FATAL_ERROR "the second start: no line matching '${pattern}' in the log:\n${second}")
  endif()
endforeach()
# The static world pass is asked for without the scene options it needs:
# its gate names the first one, once, and the guest's traversal stays.
string(REGEX MATCHALL "Native static world pass disabled: requires qel_native_frame_dispatch \\(original group traversal retained\\)" gate_lines "${second}")
list(LENGTH gate_lines gate_count)
if(NOT gate_count EQUAL 1 OR second MATCHES "Native static world pass: ")
  message(FATAL_ERROR "the second start: expected the static world gate's line once and no pass:\n${second}")
endif()
message(STATUS "the second start found the precompile warm and its shaders on disk")
