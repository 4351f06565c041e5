# Runs the demo title on the Direct3D 11 road for 1,200 frames with the
# long run's scene switches minus the two material audits, the queue's
# instance metadata and selection owned and the transform audit on. The
# scene queue groups take the published-instance path: the writes before
# each group are accounted for, so none is declined for pending writes;
# each queued instance is a world-only part whose owned list agrees with
# the guest's. The first objects nothing published yet populate their
# groups' parts; from the next step on each group's first object is its
# published draw and the second takes the transform route, both in one
# batch with no guest step (group 0's boundary mask 0). Group 1 ends with
# the second source's two tinted instances, whose lists carry a register
# beside their world. Group 1 is the static world pass's scissor fallback:
# the native group before it was replayed onto the device first, which
# completed the deferred handoff, so its scene queue routine meets only the
# material activation's boundary (4), and both tinted instances take the
# capture route into a batch of their own; from the next step on their
# worlds are the published ones. A third group,
# whose queue names group 1's geometry record, is published with it, but
# its pass points the queue groups' material at a variant vertex object:
# its eligibility refuses it (reason 1, its vertex source differs from its
# material's) and at its first frame the guest draws it (boundaries 2, 3,
# 4 and 11, and 10 for each of the guest's shader sets in its activation,
# which the shader setters count while a refused group captures); the
# title published the variant program for it, the pair its pass binds, so
# from its next frame on its queued draws are recorded natively in a batch
# of their own (boundaries 2, 10 and 11). The demo's scratch model
# buffers are tracked and published (and held in the tracked-object
# registry until their cleanup), and the program exits with 0. Each
# group's batch is recorded into the open full scene, and the scene
# publication's recording draws only the boxes its own observations made,
# not the groups' populated parts. The groups' buffer objects are built by
# the guest's model buffer constructors, and each group's record is
# retained over those tracked buffers. At frame 500 the demo copies the
# first group's vertices into its buffer again through the guest's copy
# routine; the frame's mesh draw takes the write batch, so the next step's
# preload loads the group's geometry again and retains its record anew: it
# is never declined and stays native. The capture of frame 1,100 shows
# both queue quads, upright before the scene camera below the mesh, in the
# static groups' flat colour, drawn by the queue's batches (the third
# group's object draws group 1's quad again, natively, in the same
# colour); the tinted instances' world scales group 1's quad about the
# camera's eye, which puts their quad behind it.
include(${CMAKE_CURRENT_LIST_DIR}/queue_group_switches.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/queue_quad_pixels.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# The scene goes onto the output as it is (the demo's post effect off).
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
          --qel_native_scene_backend=d3d11 --qel_demo_frames=1200 --qel_demo_capture_frames=1100 "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache"
          ${QUEUE_GROUP_SWITCHES}
          --qel_native_render_state_audit=true --qel_native_scene_instance_owned=true
          --qel_native_scene_transform_audit=true
          --qel_demo_post_effect=false
  RESULT_VARIABLE result
  TIMEOUT 800)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
# Only the first eight model constructions and index publications are
# logged, and the title's start-up buffers (the static box's among them)
# come before the scratch pair's: the box's index buffer shows in its
# publication, the pair's in its cleanup.
foreach(line "Native owned instance metadata: reads=1 audited=true"
             "Native owned instance metadata: reads=4 audited=true"
             "Native published geometry setup: groups=4 "
             "Native scene group assets: examined=2 created_before_draw=2 rejected=0"
             "Native scene group assets: examined=6 created_before_draw=4 rejected=2"
             "Native published static group retained: group=0x8202d080 vertex=0x8202d104 index=0x8202d154"
             "Native published static group retained: group=0x8202d0c0 vertex=0x8202d204 index=0x8202d254"
             "Native static group execution: group=0x8202d080 completed=true recorded_batches=1 compatibility_calls=0 boundary_mask=0x0"
             "Native static group execution: group=0x8202d0c0 completed=true recorded_batches=1 compatibility_calls=1 boundary_mask=0x4"
             "Native static group compatibility eligibility: reason=1 count=1\n"
             "Native static group execution: group=0x82032000 completed=true recorded_batches=0 compatibility_calls=7 boundary_mask=0xc1c"
             "Native queued scene capture: captures=1 reused=1 published_worlds=0"
             "Native queued scene capture: captures=2 reused=2 published_worlds=0"
             "Native queued scene capture: captures=4 reused=4 published_worlds=2"
             "Native model index publication: owner=0x82020074, indices=36, "
             "Native model cleanup completed: owner=0x82031680, index=true, unbound=false, releases=4 "
             "Native tracked model objects: forgotten_now=true "
             "Native queued group batch: instances=2 colour_targets=1 full_scene=true draws=1 instanced_draws=1 batches=1\n"
             "Native static group execution: group=0x82032000 completed=true recorded_batches=1 compatibility_calls=5 boundary_mask=0xc04"
             "Native queued group batch: instances=1 colour_targets=1 full_scene=true draws=1 instanced_draws=0 batches=3\n"
             "Demo title: frame 1200,")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${line}' in the log:\n${log}")
  endif()
endforeach()
# The publication's recording: the four boxes, none of the queued parts
# (the queue groups' and the box source's seven).
if(NOT log MATCHES "Native scene publication: tick=[0-9]+ objects=18 sources=18 drawn=4 culled=0 draws=1 instanced_draws=1 count=600\n")
  message(FATAL_ERROR "the scene publication's recording drew more than its own boxes:\n${log}")
endif()
# The guest's physical writes are accounted for before a group resolves:
# at the group's start, or earlier in the frame by the indexed draw or the
# model publication, which take the batch first (only the first eight
# batches are logged); so the published path never declines for them.
if(NOT log MATCHES "Native buffer write batch: ranges=[0-9]+, all=false, affected=[0-9]+, all_batches=0, pages=0 \\((before group resolution|deferred notifications|before model publication)\\)")
  message(FATAL_ERROR "no write batch accounted before a group's resolution:\n${log}")
endif()
if(log MATCHES "Native published geometry draw declined: pending resource writes")
  message(FATAL_ERROR "the published path declined for writes already accounted for:\n${log}")
endif()
# The written buffer: the frame's mesh draw after the write takes the write
# batch, so the next step's preload sees the registration's new revision,
# loads the group's geometry again and retains its record anew: the group
# is never declined and stays native.
string(FIND "${log}" "Demo title: frame 480," before_write)
string(SUBSTRING "${log}" ${before_write} -1 after_write)
if(before_write EQUAL -1
   OR NOT after_write MATCHES "Native scene geometry preload: groups=4 ready=4 loaded=5 "
   OR NOT after_write MATCHES "Native published static group retained: group=0x8202d080 vertex=0x8202d104 index=0x8202d154")
  message(FATAL_ERROR "the group whose buffer the demo writes was not loaded and retained again:\n${log}")
endif()
string(FIND "${log}" "group=0x8202d080 completed=true recorded_batches=0 compatibility_calls=4 boundary_mask=0x18 occurrences=16" long)
if(NOT long EQUAL -1)
  message(FATAL_ERROR "the written group stayed with the guest:\n${log}")
endif()
if(log MATCHES "Native published (geometry draw|static group) declined")
  message(FATAL_ERROR "a group was declined:\n${log}")
endif()
foreach(pattern "Native published geometry draw deferred"
                "Native indexed upload: indexed shader changed outside material activation"
                "Native static group compatibility eligibility: reason=[02-6]"
                "Native scene direct retry" "completed=false"
                "Native instance metadata mismatch" "override \"sub_821D96D8\" failed")
  if(log MATCHES "${pattern}")
    message(FATAL_ERROR "'${pattern}' in the log:\n${log}")
  endif()
endforeach()
# The capture: 1280 x 720 at 24 bits, rows top to bottom, blue green red.
set(bmp "${WORK_DIR}/demo-frame-1100.bmp")
if(NOT EXISTS "${bmp}")
  message(FATAL_ERROR "frame 1100 was not captured to ${bmp}:\n${log}")
endif()
check_queue_quad_pixels("${bmp}" 1100)
