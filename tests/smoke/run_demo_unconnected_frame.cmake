# Runs the demo title for 900 frames with the paths of its frame road
# switched on: camera ownership with the unlocked frame rate at a quarter of
# the tick rate (the render pass's scene begins take the published cameras,
# the frame step's camera blends), the hook timings (the
# worker commands are audited), the preset full (the default without the
# full frame: the frame dispatch draws) on the Direct3D 12 road with a
# read-back of frame 30, the scene onto the output as it is (the demo's post
# effect off). The log must show the published cameras read
# by the scene begins, the worker's wait, range and worker-wait commands, the
# ring's waits and writes, the cache ranges and the timer drops, and the
# program must exit with 0.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# A quarter of the tick rate: renders come within a tick of the last (the
# camera blends) also on a loaded machine that renders 20 frames a second.
file(WRITE "${WORK_DIR}/quarter_ticks.cfg" "timescale 0.25\n")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}" --qel_demo_frames=900
          --qel_native_scene_camera_owned=true --qel_native_scene_material_audit=true
          --qel_native_unlock_framerate=true --qel_native_hook_timings=true --qel_demo_readback_frame=30
          "--qel_exec=${WORK_DIR_WINDOWS}/quarter_ticks.cfg" --qel_native_renderer=full --qel_demo_post_effect=false
  RESULT_VARIABLE result
  TIMEOUT 840)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
if(NOT log MATCHES "Demo title: frame 900,")
  message(FATAL_ERROR "the demo did not reach frame 900:\n${log}")
endif()
# The preset on the Direct3D 12 road publishes the retained scene
# at the step (its sources), draws it from the publication, and the scene
# back end's frame reads back as the guest cleared it.
if(NOT log MATCHES "Native scene step publication: tick=[0-9]+ sources=[1-9][0-9]* count=")
  message(FATAL_ERROR "the step published no scene sources on the preset full:\n${log}")
endif()
# Its objects: the four boxes and the queued parts the static world pass
# draws (the two queue groups' and the box source's seven), which the
# recording leaves out.
if(NOT log MATCHES "Native scene publication: tick=[0-9]+ objects=13 sources=13 drawn=4 ")
  message(FATAL_ERROR "no publication drew the retained scene:\n${log}")
endif()
string(REGEX MATCH "Native demo frame read back: frame=30 backend=([^ ]+) rgba=([0-9A-F]+) expected=([0-9A-F]+)"
       line "${log}")
if(NOT line OR NOT CMAKE_MATCH_1 STREQUAL "d3d12" OR NOT CMAKE_MATCH_2 STREQUAL CMAKE_MATCH_3)
  message(FATAL_ERROR "frame 30 did not read back from the d3d12 scene back end as cleared ('${line}'):\n${log}")
endif()
foreach(expected
        # The camera views published at the step, read by the render pass's
        # scene begins and blended where the frame step calls the camera.
        "Native camera views: published=1 "
        "Native published camera: reads=1 audited=false"
        "Native published camera: reads=4 audited=false"
        # The worker's own wait (kind 2), a range (kind 3) and a worker wait
        # (kind 11) in the worker's command list.
        "Native worker command coverage: kind=2, visits=1, worker=0x82006a3c, cursor=0x82023450, word=0x81000000"
        "Native worker command coverage: kind=3, visits=1, worker=0x82006a3c, cursor=0x8202345c, word=0x82000001"
        "Native worker command coverage: kind=11, visits=1, worker=0x82006a3c, cursor=0x82023464, word=0x8a000000"
        "Native worker command coverage: kind=3, visits=16, "
        "Native worker initialization: retained CPU/thread setup; omitted Xbox setup packets; result=1,"
        "Native device defaults: retained CPU descriptors/state; omitted Xbox setup packet tail"
        # The guest's clear of its render target defines what the target's
        # end resolves.
        "Native render target: begins=5, valid_resolves=5, unwritten=0"
        # The world's structure events and owner teardowns, two rounds of
        # them by step 450, as their overrides counted them (the cells
        # laid out at start among them).
        "Native static walk events: structure=8 cells=3 tagged_cells=9 teardowns=2 full_teardowns=0 "
        # Every render-state producer's setter stands in the table.
        "Native render-state producers: installed=37 of 37"
        "Native target setters: installed=2 of 2"
        # The ring's two waits and its write every frame, none waiting;
        # the timer drop asked for every 300th drops the device's timer.
        "Native ring waits: position=512 drain=512 waited=0 steps=0"
        "Native ring writes: writes=512 words=1024 "
        "Native present timer drops: calls=3 dropped=3 ")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'${expected}' missing from the log:\n${log}")
  endif()
endforeach()
# The cache ranges of the device's flush and of the submission flush: the
# range frames 150 and 450 leave is flushed after its space was reserved.
if(NOT log MATCHES "Native cache ranges: calls=[0-9]+ caller=0x[0-9a-f]+ empty=[0-9]+ range_flushes=2 reserves=2 reserve_failures=0;")
  message(FATAL_ERROR "the cache ranges did not reserve and flush the two tracked ranges:\n${log}")
endif()
foreach(absent "Native camera publication fallback:" "Native published camera mismatch"
        "Native CPU worker service stalled:" "Native invalid worker cursor:" "Native frame GPU span:")
  string(FIND "${log}" "${absent}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "'${absent}' in the log:\n${log}")
  endif()
endforeach()
# The frame step's camera call blends the circling camera between ticks.
if(NOT log MATCHES "Native camera blend: camera=0x8202a100 tick=[0-9]+ alpha=[0-9.e-]+ blends=1[^0-9]")
  message(FATAL_ERROR "the frame step's camera never blended:\n${log}")
endif()
if(log MATCHES "override \"[^\"]*\" at [0-9A-F]+ failed")
  message(FATAL_ERROR "an override failed:\n${log}")
endif()
message(STATUS "900 frames: cameras published and read; the worker's wait, range and worker-wait commands ran")
