# Runs qelvane.exe on the demo title with the diagnostics switched on: the
# log shows the thread QoS, the worker-callback audit, the audio exclusion
# and the engine region probe with the demo's two guest waits; exit code 0.
# The demo renders on its engine thread, which applies its QoS once, as the
# engine. Its render helper runs the six render-state setters each frame, so
# the scene's ownership audit finds every field owned and equal. Its load at
# start shows the loading hooks' lines: the load request, the trace events
# and the resource worker's three callbacks. The render helper runs as the
# native frame dispatch (the preset full, the default without the full
# frame: the demo's frames and bucket draws through the guest's own
# callbacks), the engine paces on the host clock (so a dispatch
# may run more than one step), and the loop trace writes its first three
# line pairs.
# The shader bridge is on, so the resource hooks mirror the demo's shader
# set, DDS import, device surfaces, render target and device, each with its
# line, the load phases are timed, and the exit releases them again.
# The render registry mirrors the scene manager's render list: four
# objects, three of them moving each frame and one sharing its entry, its
# lists in step with the records.
# With the host and the shader bridge on, the demo's present ends in the
# native swap, which paces the demo at 60 frames a second on the host
# clock: the swap's barrier lines show each swap's release at least one
# vblank after the previous one, and the guest's bracket around the swap
# still counts every swap.
# The present hook caps the demo at 30 frames a second after the present
# (VSync is on): every 5 s the FPS line shows about 30, with the frame-time,
# frame-limiter and memory lines.
# The scene mirror follows the demo's static world: its cell lists and
# objects (membership publications at the first step, after the cell
# rebuilt at step 150 and after the relink at step 300), its static source (parts, transform, publications), the
# owner's tree image, group order and static walk plans (built once, then
# reused).
# A scripted pad (QEL_INPUT_SCRIPT) presses start 1 s after its first poll
# and A at 2.5 s; the demo logs both. The input-latency trace runs beside
# it: with no keyboard or mouse input its reports count nothing.
# The render-object routines record the demo's lifecycle object into the
# registry, and the camera's scene begins are traced.
# The demo's second render object walks its small static world natively:
# the gather, the tree traversal and the depth buckets inside the native
# frame dispatch leave the two objects in front of the camera in the
# buckets, the two behind it out, all four stamped.
include(${CMAKE_CURRENT_LIST_DIR}/log_order.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/input_script.txt" "clock wall\n1000 400 0010\nnot an event\n2500 400 1000\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "QEL_INPUT_SCRIPT=${WORK_DIR_WINDOWS}/input_script.txt"
          ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log"
          "--qel_game_path=${GAME_DIR_WINDOWS}" --qel_demo_frames=330
          --qel_native_hook_timings=true --qel_native_worker_callback_audit=true
          --qel_native_mesh_watch_audit=true --qel_native_load_trace=true --qel_native_thread_qos=2
          --qel_native_render_state_audit=true --qel_native_load_timings=true --qel_native_shader_bridge=true
          --qel_native_frame_dispatch=true --qel_native_loop_trace=3
          --qel_native_render_width=1920 --qel_native_render_height=1080 --qel_native_render_registry=true
          --qel_native_render_registry_audit=true --qel_native_scene_membership_owned=true
          --qel_native_scene_sources_owned=true --qel_native_scene_static_walk=true
          --qel_native_scene_tree_published=true --qel_native_scene_group_order=true --qel_fps_cap=30
          --qel_frametime_log=true --qel_native_memory_log=true --qel_native_input_latency_trace=true
          --qel_native_motion_trace=2
          --qel_native_scene_visibility=true --qel_native_scene_tree=true --qel_native_bucket_dispatch=true
          --qel_native_static_world_pass=true --qel_native_renderer=full
  RESULT_VARIABLE result
  TIMEOUT 150)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
expect_log_lines_in_order(log
    "Scripted pad: 2 events, clock=wall"
    "Scripted pad: state buttons=0x0000 at 0 ms (calls 0)"
    "Scripted pad: state buttons=0x0010 at "
    "Demo title: pad buttons=0x0010 "
    "Scripted pad: state buttons=0x0000 at "
    "Demo title: pad buttons=0x0000 "
    "Scripted pad: state buttons=0x1000 at "
    "Demo title: pad buttons=0x1000 "
    "Scripted pad: state buttons=0x0000 at "
    "Demo title: pad buttons=0x0000 ")
foreach(expected "Input latency: kind=mouse n=0 input_tick=0.00/0.00/0.00/0.00" " in_flight=0")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'${expected}' missing from the log:\n${log}")
  endif()
endforeach()
foreach(fault "Scripted pad: the script" "kind=key" "Input latency: cannot")
  string(FIND "${log}" "${fault}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "'${fault}' in the log:\n${log}")
  endif()
endforeach()
foreach(expected
    "Native thread QoS: mode=2 hybrid="
    "Native thread QoS: role=engine thread="
    "Native worker callback registration: sequence=1, worker=0x1, mode=0,"
    "Native worker callback registration: sequence=3, worker=0x3, mode=2,"
    "Native mesh watch audio exclusion: observations=1, ranges=4, phase=constructed"
    "Native mesh watch audio exclusion: observations=2, ranges=4, phase=before_decode"
    "Native engine region probe: region=dispatch calls=256 steps="
    "Native engine region probe: region=transition calls=256 "
    "Native hook timing: phase=guest.wait calls=256 "
    # The first checks are the view opening's scene immediates (the strip,
    # then the particles) on the scene owner's device, the third its first
    # indexed draw: before them the resource device's zero state, the
    # worker start-up's device defaults, the scene device's six setters
    # after its reset, the depth target bound for the scene's clear, the
    # mesh material's states and the view's six setters are published; the
    # scene queue groups' material (the static groups' pair) sets no
    # render state.
    "Native render-state ownership audit: device=0x15000, publications=26, checks=1, missing=0, mismatches=0,"
    "Native render-state ownership audit: device=0x82004000, publications=26, checks=3, missing=0, mismatches=0,"
    "checks=8, missing=0, mismatches=0,"
    "checks=16, missing=0, mismatches=0,"
    "checks=256, missing=0, mismatches=0,"
    "Native load request: begin manager=0x8200d000 mode=1 caller=0x8243a124"
    "Native load trace: event=begin_loading_mission detail=0x8243a124"
    "Native load request: armed manager=0x8200d000"
    "Native load trace: event=map_load_begin detail=0x8243a12c"
    "Native load trace: event=mission_begin detail=0x820cbd48"
    "Native resource worker: begin manager=0x8200d000"
    "Native resource callbacks: manager=0x8200d000 owner=0x8200d900 enter=0x821a4fc8 leave=0x821a4fd0"
    "Native resource callback: manager=0x8200d000 index=0 object=0x8200d980 vtable=0x8200d9b0 slot6=0x821a4fd8"
    "Native resource callback: manager=0x8200d000 index=2 object=0x8200d9a0 vtable=0x8200d9b0 slot6=0x821a4fd8"
    "Native resource worker: end manager=0x8200d000"
    "Native load trace: event=map_load_end detail=0x8243a12c"
    "Native load trace: event=presenter_start detail=0x1"
    "Native load request: finish manager=0x8200d000 caller=0x8243a140"
    "Native load trace: event=end_loading detail=0x8243a140"
    "Native load request: disarmed manager=0x8200d000"
    "Native engine pacing: 60 Hz clock, divisor=1, no vblank callback registered"
    "Native engine pacing: tick="
    "Native loop trace: begin seq=1 phase=step_dispatch "
    "Native loop trace: end seq=1 phase=step_dispatch "
    "Native loop trace: begin seq=3 "
    "Native loop trace: end seq=3 "
    "Native frame dispatch: frames=1 (native outer and bucket traversal; world/overlay/presentation callbacks retained)"
    "Native frame dispatch: frames=4 "
    "Demo title: frame 300"
    "Demo title: pass 600, bucket draws 600"
    "Demo title: world walk 300: bucketed=2 stamped=4 queued=0"
    "Native scene tree: traversals=1 classification_checks=0 mismatches=0 "
    "Native bucket dispatch: inserts=1 failures=0"
    "Native render registry: generation=1 tick="
    " entries=11 light_ticks=0 idle_ticks=0 records=11 subscribed=1 births=11 seeded=11 deaths=0"
    "Native render registry: generation=4 "
    " changed=20 unchanged=24 "
    "Native render registry audit: ticks=1 mismatched_ticks=0 guest=11 guest_updates=1 registry=11 missing=0 extra=0 subscription=0"
    "Native render registry audit: ticks=4 mismatched_ticks=0 "
    "Native shader bridge: owner=0x82008040, 2 guest shaders registered, 2 resident"
    "Native texture bridge: handle=0x82008610, 4x4, mips=1, cube=false, loads=1"
    "Native depth allocation: handle=0x82008720, 1280x720, host=D32S8 (development)"
    "Native device surface beyond guest EDRAM: caller=0x82147418, 2560x1440, format=0x1a200020, MSAA=2, tiles=23040 > 2048; caller placement, handle=0x82008740"
    "Native render target: owner=0x82008680, texture=0x820086c0, surface=0x82008700, 256x256"
    "Native render resolution selected: 1920x1080 (engine resource initialization)"
    "Native render-state zeroed device: device=0x82008000"
    # The guest clears its target whole between begin and end, so every
    # end resolves what the clear defined.
    "Native color clear: surface=0x82008700, slot=0, ARGB=0xff204080, initialized=true"
    "Native render target: begins=1, valid_resolves=1, unwritten=0"
    "Native render target: begins=5, valid_resolves=5, unwritten=0"
    "Native hook timing: phase=load.texture.snapshot calls=1 "
    "Native hook timing: phase=load.texture.upload2d calls=1 "
    "Native hook timing: phase=load.shader.registration calls=1 "
    # The scene's HDR texture (0x82019000) and the nine textures of its
    # post chain's targets stay resident with the scene.
    "Native texture bridge: released handle=0x820086c0, resident=11"
    "Native texture bridge: released handle=0x82008610, resident=10"
    "Native shader bridge: released 2 shaders for owner=0x82008040"
    "Native scene membership publication: count=1 revision=28 lists=10 nodes=18 events=28 stale=0 rebuilt=0"
    "Native scene membership publication: count=2 revision=29 lists=11 nodes=18 events=29 stale=0 rebuilt=0"
    "Native scene membership publication: count=3 revision=31 lists=11 nodes=18 events=31 stale=0 rebuilt=0"
    "Demo static walk: step 150, structure events 4, untagged cells 1, owner teardowns 1, visibility refreshes 300, rocks registered 1, removed 0"
    # The rock (a fixed source outside every cell) through its own override.
    "Native scene source: clRock 0x82050400 published: parts=1"
    "Native scene source events: publications=1 owners=1 parts=7"
    # The static world's source and the scene queues' three sources
    # (demo_scene_queue.cpp, guest_records_queue_capture.h,
    # guest_records_queue_variant.h).
    "Native scene sources publication: count=1 owners=4 parts=14 groups=4 changes=8"
    "Native scene sources publication: count=4 "
    "Native scene source transform: source=0x8201d000 updates=1"
    "Native tree producer publication: owner=0x8201c000 completed=1"
    "Native group order publication: owner=0x8201c000 groups=1 changes=1"
    "Native static walk plan: owner=0x8201c000 publications=1 collections=1 builds=9 reuses=0 refreshes=0 touches=0 lists=9 nodes=17"
    # The walk owner, laid out at start with the scene queues' source in
    # its second cell, is produced after it from the first step on.
    "Native tree producer publication: owner=0x8202b000 completed=2"
    "Native group order publication: owner=0x8202b000 groups=3 changes=2"
    "Native static walk plan: owner=0x8202b000 publications=2 collections=2 builds=12 reuses=0 refreshes=0 touches=0 lists=12 nodes=22"
    "Native static walk plan: owner=0x8201c000 publications=3 collections=2 builds=12 reuses=9 "
    # Each frame's worker signal and fence, flushed and waited for.
    "Native submission cursor reset: device=0x82004000, mask=0x3ff, generation=1"
    "Native fence ownership: captured=3, "
    "Native worker signal completed: count=1, device=0x82004000, argument=0x1, CPUs=0x3"
    "Native worker signal completed: count=256, device=0x82004000, "
    # The demo's render object is born at frame 200 and freed at frame 260,
    # the registry seeing each event; the camera's first two scene begins
    # are traced.
    "Native render object event: kind=birth object=0x8202a000 count=1"
    "Native render object event: kind=subscribe object=0x8202a000 count=1"
    "Native render object event: kind=unsubscribe object=0x8202a000 count=1"
    "Native render object event: kind=death object=0x8202a000 count=1"
    "Native motion trace: seq=1 us="
    "Native motion trace: seq=2 us="
    " scene=0x8202a100 viewport=0 matrix32=0x"
    "FRAMETIME: avg "
    " ms (cap 30)"
    "FRAMEPACER: placement=after_present timer="
    "Native memory: private_mb="
    # The static world passes over the owners' published group orders draw
    # the first queue group and the box natively and hand the scissor
    # group to the guest, and the walk reads the published sources.
    "Native static world pass: passes=4 native_groups=2 empty_groups=2 instances=6 draws=2 batches=2 fallback_groups=4 "
    "Native static world fallback: group=0x8202d0c0 reason=scissor count=1\n"
    "Native scene walk publication: gathers=4 ")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'${expected}' missing from the log:\n${log}")
  endif()
endforeach()
# The demo's loading transition at frame 300: both halves of each step, in
# order, the loading window closed by the return to play.
set(at 0)
foreach(expected
    "Native resource transition: begin manager=0x82015600 actual=0 desired=1"
    "Native load trace: event=transition_to_loading detail=0x82015600"
    "Native resource transition: end manager=0x82015600"
    "Native load trace: event=loading_started detail=0x82015600"
    "Native resource transition: begin manager=0x82015600 actual=1 desired=0"
    "Native load trace: event=transition_to_play detail=0x82015600"
    "Native resource transition: end manager=0x82015600"
    "Native load trace: event=play_resumed detail=0x82015600")
  string(SUBSTRING "${log}" ${at} -1 rest)
  string(FIND "${rest}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "'${expected}' missing from the log after offset ${at}:\n${log}")
  endif()
  math(EXPR at "${at} + ${found} + 1")
endforeach()
# The two camera views turn every fourth frame (the boxes' camera beside
# them stands still): published on change only.
string(REGEX MATCH "Native camera views: published=4 steps=([0-9]+) views=3" camera_line "${log}")
if(NOT camera_line OR CMAKE_MATCH_1 LESS 12)
  message(FATAL_ERROR "no fourth camera publication after 12 or more steps ('${camera_line}'):\n${log}")
endif()
# The demo's static group, which the scene sources hold (the scene world's
# source names it), and the scene queues' three groups, whose buffers the
# demo registers at its first queue draw, go through both preloads: their
# geometry built on the scene back end and published into the retained
# scene once, then left as it is. The mesh-watch audit is on, so no geometry check is skipped by
# sampling: every later step verifies the buffers against guest memory.
# A line comes when a load completes and when the step's tick lands on a
# multiple of 120, which a step of several ticks may pass over; a loaded
# machine runs fewer, longer steps. The largest count must still show about
# one verification a step (sampling would leave a small fraction).
string(REGEX MATCHALL "Native scene geometry preload: groups=4 ready=4 loaded=4 reused=0 verified=[0-9]+ unchanged=0 deferred=[0-9]+"
  verified_lines "${log}")
set(verified_line "")
set(verified_most 0)
foreach(line IN LISTS verified_lines)
  string(REGEX MATCH "verified=([0-9]+)" ignored "${line}")
  if(CMAKE_MATCH_1 GREATER verified_most)
    set(verified_most ${CMAKE_MATCH_1})
    set(verified_line "${line}")
  endif()
endforeach()
if(verified_most LESS 30)
  message(FATAL_ERROR "the static group was not verified at each step ('${verified_line}'):\n${log}")
endif()
# The first loads: the static group alone (deferring the queue groups) when
# a step came before the first queue draw, else all four at once.
if(NOT log MATCHES "Native scene geometry preload: groups=4 ready=(1 loaded=1 reused=0 verified=0 unchanged=0 deferred=3|4 loaded=4 reused=0 verified=0 unchanged=0 deferred=0) \\(simulation publication; no draws\\)"
   OR NOT log MATCHES "Native scene material preload: groups=4 ready=4 loaded=4 reused=0 constants=0 unchanged=")
  message(FATAL_ERROR "the static groups' first preloads are missing from the log:\n${log}")
endif()
# Until the queue groups' buffers are registered the preloads defer them,
# for those two reasons only.
string(REGEX MATCHALL "preload deferred: [^\n]*" deferrals "${log}")
foreach(deferral IN LISTS deferrals)
  if(NOT deferral MATCHES "^preload deferred: (static preload requires registered physical geometry|material awaits group descriptor)")
    message(FATAL_ERROR "a preload was deferred for another reason ('${deferral}'):\n${log}")
  endif()
endforeach()
foreach(fault "Native demo static groups refused")
  string(FIND "${log}" "${fault}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "'${fault}' in the log:\n${log}")
  endif()
endforeach()
string(REGEX MATCHALL "event=transition_to_loading" loading_events "${log}")
list(LENGTH loading_events loading_count)
if(NOT loading_count EQUAL 1)
  message(FATAL_ERROR "expected one transition to loading in 330 frames, got ${loading_count}:\n${log}")
endif()
foreach(count 1 2 3 4 8 256)
  string(REGEX MATCH "Native swap barrier: count=${count}, interval=1, ticks=([0-9]+), acknowledged=([0-9]+)"
         barrier "${log}")
  if(NOT barrier)
    message(FATAL_ERROR "no swap barrier line for swap ${count}:\n${log}")
  endif()
  # The acknowledged tick advances by one vblank per swap, or jumps to the
  # clock's ticks when a swap came late; never less.
  if(CMAKE_MATCH_2 LESS count OR CMAKE_MATCH_1 LESS CMAKE_MATCH_2)
    message(FATAL_ERROR "swap ${count} released faster than 60 Hz: ${barrier}")
  endif()
endforeach()
# Capped at 30: no window above 31 frames a second, and one within 29 to 31
# among the windows the limiter held (a machine too loaded to keep the
# schedule re-anchors it in more than a tenth of its frames).
string(REGEX MATCHALL "FPS: [0-9]+\\.[0-9]" fps_lines "${log}")
string(REGEX MATCHALL "FRAMEPACER: [^\n]*" pacer_lines "${log}")
set(fps_in_range FALSE)
set(held_windows 0)
set(window 0)
foreach(fps_line IN LISTS fps_lines)
  string(SUBSTRING "${fps_line}" 5 -1 fps)
  if(fps GREATER 31.0)
    message(FATAL_ERROR "the frame rate went past the cap of 30: ${fps_line}\n${log}")
  endif()
  list(LENGTH pacer_lines pacer_count)
  if(window LESS pacer_count)
    list(GET pacer_lines ${window} pacer_line)
    string(REGEX MATCH "waited=[0-9]+/([0-9]+) .* rebases=([0-9]+)" _ "${pacer_line}")
    math(EXPR rebases_times_ten "${CMAKE_MATCH_2} * 10")
    if(NOT rebases_times_ten GREATER CMAKE_MATCH_1)
      math(EXPR held_windows "${held_windows} + 1")
      if(NOT fps LESS 29.0)
        set(fps_in_range TRUE)
      endif()
    endif()
  endif()
  math(EXPR window "${window} + 1")
endforeach()
if(held_windows GREATER 0 AND NOT fps_in_range)
  message(FATAL_ERROR "no FPS line within 29 to 31 with a cap of 30 (${fps_lines}):\n${log}")
endif()
if(held_windows EQUAL 0)
  message(STATUS "the limiter could not hold its schedule on this loaded machine (${fps_lines}); only the cap was checked")
endif()
if(NOT log MATCHES "FRAMEPACER: placement=after_present timer=(high_resolution|standard) margin_us=[0-9]+ waited=[0-9]+/[0-9]+ ")
  message(FATAL_ERROR "the FRAMEPACER line is not as expected:\n${log}")
endif()
# With hook timings on, every 256th swap logs its pacing: the tick it
# entered in (1 to 100 hundredths) and a release at or after its entry.
string(REGEX MATCH "Native swap pacing detail: count=256, mode=1, interval=1, phase_limit=[0-9]+, entry_phase=([0-9]+), entry_ticks=([0-9]+), entry_ack=([0-9]+), exit_ticks=([0-9]+), polls=[0-9]+, sleep_ms=[0-9.]+, lock_ms=[0-9.]+\n"
       pacing "${log}")
if(NOT pacing OR CMAKE_MATCH_1 LESS 1 OR CMAKE_MATCH_1 GREATER 100 OR CMAKE_MATCH_4 LESS CMAKE_MATCH_2)
  message(FATAL_ERROR "no pacing detail line for swap 256, or a wrong one ('${pacing}'):\n${log}")
endif()
if(log MATCHES "Native swap pacing detail: count=(1|2|255|257),")
  message(FATAL_ERROR "a pacing detail line off its cadence:\n${log}")
endif()
string(REGEX MATCH "region=dispatch calls=256[^\n]*" dispatch_line "${log}")
foreach(wait IN ITEMS "821FCA78=" "8243B230=")
  string(FIND "${dispatch_line}" "${wait}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the dispatch region's waits lack '${wait}': ${dispatch_line}")
  endif()
endforeach()
if(NOT log MATCHES "Demo title: frame 300, signals [0-9]+, worker runs [1-9][0-9]+, fence waits 299, busy ticks [0-9]+, present results [1-9][0-9]+")
  message(FATAL_ERROR "no worker runs, fence waits or present results at frame 300:\n${log}")
endif()
# The two worker threads run the worker loop on the submission device's
# worker; the loop and the interpreter audit each command kind of its list.
foreach(line IN ITEMS "Native CPU worker entered: count=1, worker=0x82006a3c, CPU=[01], "
        "Native CPU worker returned: count=1, worker=0x82006a3c, "
        "Native worker command coverage: kind=0, visits=1, worker=0x82006a3c, cursor=0x82023440, word=0x10002"
        "Native worker command coverage: kind=2, visits=1, worker=0x82006a3c, cursor=0x82023450, word=0x81000000"
        "Native worker command coverage: kind=4, visits=1, worker=0x82006a3c, cursor=0x82023454, word=0x83000001"
        "Native worker command coverage: kind=3, visits=1, worker=0x82006a3c, cursor=0x8202345c, word=0x82000001"
        "Native worker command coverage: kind=11, visits=1, worker=0x82006a3c, cursor=0x82023464, word=0x8a000000"
        "Native worker command coverage: kind=1, visits=1, worker=0x82006a3c, cursor=0x82023468, word=0x80000000"
        "Native worker command coverage: kind=14, visits=1, worker=0x82006a3c, cursor=0x82023474, word=0xc0000000"
        "Native CPU worker entered: count=8, "
        "Native device reset: retired old completion tracking after drain, before storage replacement")
  if(NOT log MATCHES "${line}")
    message(FATAL_ERROR "no '${line}':\n${log}")
  endif()
endforeach()
if(log MATCHES "Native CPU worker service stalled:|Native null worker job:|Native invalid worker cursor:")
  message(FATAL_ERROR "a worker loop failure:\n${log}")
endif()
if(log MATCHES "Native loop trace: begin seq=4 ")
  message(FATAL_ERROR "a fourth loop trace pair:\n${log}")
endif()
if(log MATCHES "override \"[^\"]+\" at [0-9A-F]+ failed")
  message(FATAL_ERROR "an override failed:\n${log}")
endif()
if(log MATCHES "audit disabled")
  message(FATAL_ERROR "the audit was disabled:\n${log}")
endif()
foreach(fault IN ITEMS "Native render-state mismatch:" "Native render-state publication failed:"
        "Native render-state ownership audit failed:" "Native resource callback snapshot"
        "Native resource callback: manager=0x8200d000 index=3 " "a loading override has no table slot"
        "Native render registry tick failed" "Native render registry read of object" "read_failures=1"
        "Native shader bridge: invalid" "Native texture bridge: snapshot" "Native render target end:"
        "Native depth allocation: native" "the swap override has no table slot"
        "a scene override has no table slot" "after a failed update" "the step's update failed"
        "Native scene membership publication: count=4 " "Native group order publication: owner=0x8201c000 groups=1 changes=2"
        "a submission override has no table slot" "Native wait failed:" "Native motion trace: seq=3 "
        "Native render object event: kind=birth object=0x8202a000 count=2"
        "Native visibility gather fell back" "Native scene tree fell back" "Native bucket dispatch fell back"
        "Native static world pass disabled" "Native scene membership header changed")
  string(FIND "${log}" "${fault}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "'${fault}' in the log:\n${log}")
  endif()
endforeach()
message(STATUS "the demo title ran with the diagnostics and wrote their lines")
