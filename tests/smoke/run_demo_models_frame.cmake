# Runs the demo title with the native full frame's models pass for 600
# frames, once with reuse and once with --qel_native_reuse_off=true: the
# registered models are drawn from the first view (their programs and
# geometry fetched from the providers), from the second view on their
# sources come from the memos and their instances are kept; with reuse off
# nothing is kept and the picture is the same. Each run writes captures of
# frames 300 and 600 (the scene onto the output as it is: the demo's post
# effect off) and exits 0. The models pass alone draws the
# registered models' green faces at the top left of frame 300 (the scene
# is the background's purple there without its batches), and the sorted
# tree's, through the transparent pass, small in the lower left corner;
# low in the middle the dummy's three sphere parts (one instanced part,
# each instance at its sphere's matrix), the bit and the person with the
# weapon it carries (an attachment item at the weapon's pose). Of the eleven
# entries the hidden tree is never gathered, the far one, beyond its draw
# distance, is culled, the blended one, keyed by depth, is drawn tiny
# below the sorted one through the transparent pass, except on every 120th
# frame, whose depth key bias puts it in bucket zero and declines it (with
# the coverage census on, the census counts it at parity), and the passing tree, behind the camera for the first 60 frames, is
# culled by its sphere. A third run, at the unlocked frame rate with the
# simulation slowed, draws the passing tree in the tick it goes behind the
# camera, kept by its previous tick's bounds, and blends the skinned
# strip's pose between ticks.
include("${CMAKE_CURRENT_LIST_DIR}/bmp_pixels.cmake")
function(run_models_frame dir reuse_off)
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  string(REPLACE "${WORK_DIR}" "${WORK_DIR_WINDOWS}" dir_windows "${dir}")
  execute_process(
    COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${dir_windows}"
            "--log_file=${dir_windows}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
            --qel_native_scene_backend=d3d12 --qel_demo_frames=600 --qel_demo_capture_frames=300,600
            "--qel_native_cache_dir=${dir_windows}/cache" --qel_native_full_frame=true --qel_native_host=true
            --qel_native_shader_bridge=true --qel_native_reuse_off=${reuse_off} --qel_demo_post_effect=false ${ARGN}
    RESULT_VARIABLE result
    TIMEOUT 600)
  file(READ "${dir}/qelvane.log" log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "expected exit code 0, got '${result}' (reuse off ${reuse_off})\n${log}")
  endif()
  foreach(frame 300 600)
    if(NOT EXISTS "${dir}/demo-frame-${frame}.bmp")
      message(FATAL_ERROR "frame ${frame} was not captured (reuse off ${reuse_off}):\n${log}")
    endif()
  endforeach()
  if(log MATCHES "Native full frame (models|transparent) declined")
    message(FATAL_ERROR "a view pass declined (reuse off ${reuse_off}):\n${log}")
  endif()
  # The first view: of eleven entries the hidden one left out, the far one
  # culled by its distance, the passing one behind the camera culled by its
  # sphere; ten opaque items (six own models, the weapon, the three parts)
  # and two sorted (the sorted and the blended tree, not a 120th frame), the
  # twelve drawn, their twenty-one draws (two each for the box models, one
  # each for the tinted boxes) resolved through the providers and their
  # rows captured; the two sorted batches go to the transparent pass. The bit's
  # colour goes into the three tinted draws (one object material for the
  # three), two of them (the person's and the weapon's) carried.
  if(NOT log MATCHES "Native full frame models: frames=1 empty=0 stale=0 entries=11 opaque=10 transparent=2 culled=1/1/0 attachments=1 no_attachment=0 items=12 drawn=12 [^\n]* draws=21 [^\n]* resolves=[1-9][0-9]* [^\n]* object_constants=3 object_materials=[0-9]+/[0-9]+ carried=2 [^\n]* providers=[1-9][0-9]*/[1-9][0-9]* [^\n]* missing=0/0 failed=0 ")
    message(FATAL_ERROR "the first view did not draw the registered models (reuse off ${reuse_off}):\n${log}")
  endif()
  if(NOT log MATCHES "Native full frame models: frames=4 [^\n]* transparent=2 [^\n]* attachments=1 no_attachment=0 items=12 drawn=12 [^\n]* draws=21 [^\n]* missing=0/0 failed=0 ")
    message(FATAL_ERROR "the fourth view did not draw the registered models (reuse off ${reuse_off}):\n${log}")
  endif()
  if(NOT log MATCHES "Native full frame transparent: frames=1 model_batches=2 ")
    message(FATAL_ERROR "the transparent pass did not take the sorted models' batches (reuse off ${reuse_off}):\n${log}")
  endif()
  set(log "${log}" PARENT_SCOPE)
endfunction()

run_models_frame("${WORK_DIR}/reuse" false --qel_native_coverage_census=true)
# The census counts the blended tree in bucket zero at parity, with its
# class's vtable: the guest draws no bucket zero either.
if(NOT log MATCHES "Native coverage: parity class=clTree vtable=0x[1-9A-Fa-f][0-9A-Fa-f]* reason=bucket_zero frames=[1-9][0-9]* ")
  message(FATAL_ERROR "the census does not count the blended tree in bucket zero at parity:\n${log}")
endif()
if(log MATCHES "Native coverage: uncovered class=clTree [^\n]*reason=bucket_zero")
  message(FATAL_ERROR "the census counts a bucket-zero decline as uncovered:\n${log}")
endif()
# From the second view: sources from the memos, rows kept, rigid instances
# kept, captures from the cache; the skinned strip made again each frame.
if(NOT log MATCHES "Native full frame models: frames=2 [^\n]* cache_hits=[1-9][0-9]* memo_hits=[0-9]+ reused=[1-9][0-9]* derived=2 [^\n]* providers=0/0 rows=[1-9][0-9]*/[1-9][0-9]* sources=0/0 ")
  message(FATAL_ERROR "the second view did not reuse the first view's work:\n${log}")
endif()
# The strip's palettes go into copies of the palette capture its row took,
# without binding its material again.
if(NOT log MATCHES "Native full frame models: skinned palettes built from their row's palette capture")
  message(FATAL_ERROR "the skinned strip's palettes were not built from its palette capture:\n${log}")
endif()

# The tinted draws' object materials are copies of their row's base
# capture with the bit's colour written in, without binding again.
if(NOT log MATCHES "Native full frame models: object materials built from their row's base capture")
  message(FATAL_ERROR "the object materials were not built from their row's base capture:\n${log}")
endif()

run_models_frame("${WORK_DIR}/reuse-off" true)
# Nothing is carried over: every reuse count is 0.
if(NOT log MATCHES "Native full frame models: frames=2 [^\n]* cache_hits=0 memo_hits=[0-9]+ reused=0 derived=21 [^\n]* rows=[1-9][0-9]*/0 sources=0/[1-9][0-9]* ")
  message(FATAL_ERROR "reuse off kept work from one view to the next:\n${log}")
endif()
if(log MATCHES "skinned palettes built from their row's palette capture")
  message(FATAL_ERROR "reuse off built a palette from a kept capture:\n${log}")
endif()
if(log MATCHES "object materials built from their row's base capture")
  message(FATAL_ERROR "reuse off built an object material from a kept capture:\n${log}")
endif()

# The registered models' faces at the top left, the sorted tree's faces in
# the lower left corner, the three sphere parts low in the middle (all in
# the box models' green); right of them the bit, the person and its
# weapon in the bit's orange (the tint pass's own grey would show if the
# colour were not carried into the bit's draws and inherited by the
# person's and the weapon's).
foreach(run reuse reuse-off)
  foreach(at "300;20;registered;30;D0;50" "350;40;registered;30;D0;50" "450;30;registered;30;D0;50"
             "110;525;sorted;30;D0;50" "125;545;sorted;30;D0;50" "85;545;sorted;30;D0;50"
             "651;567;sphere part;30;D0;50" "610;550;sphere part;30;D0;50" "626;631;sphere part;30;D0;50"
             "730;590;bit;F0;90;20" "776;590;person;F0;90;20" "819;570;weapon;F0;90;20")
    list(GET at 0 x)
    list(GET at 1 y)
    list(GET at 2 what)
    list(GET at 3 red)
    list(GET at 4 green)
    list(GET at 5 blue)
    bmp_near_colour("${WORK_DIR}/${run}/demo-frame-300.bmp" ${x} ${y} ${red} ${green} ${blue} 2 near)
    if(NOT near)
      message(FATAL_ERROR "frame 300 (${run}) shows no ${what} model in #${red}${green}${blue} at (${x}, ${y}): ${near_bgr}")
    endif()
  endforeach()
endforeach()

foreach(frame 300 600)
  file(SHA256 "${WORK_DIR}/reuse/demo-frame-${frame}.bmp" with_reuse)
  file(SHA256 "${WORK_DIR}/reuse-off/demo-frame-${frame}.bmp" without_reuse)
  if(NOT with_reuse STREQUAL without_reuse)
    message(FATAL_ERROR "frame ${frame} differs with reuse off")
  endif()
endforeach()
message(STATUS "the models frame drew the registered models over 600 frames, the same with reuse off")

# The unlocked frame rate, the simulation at a tenth of its rate: the
# views between ticks interpolate, and in the tick in which the passing
# tree's bounds go behind the camera its previous tick's bounds, in view,
# keep it: it is drawn with the twelve other items, or the eleven others
# where the view's frame is a 120th one (the blended tree in bucket zero) (current verdict 4, outside
# the sphere; previous bounds' centre 4 in front of the camera).
file(WRITE "${WORK_DIR}/unlocked-slow.cfg" "timescale 0.1\n")
run_models_frame("${WORK_DIR}/unlocked" false --qel_native_unlock_framerate=true
                 "--qel_exec=${WORK_DIR_WINDOWS}/unlocked-slow.cfg")
if(NOT log MATCHES "Console: timescale: 0\\.10 ")
  message(FATAL_ERROR "the unlocked run's console script did not slow the simulation:\n${log}")
endif()
if(NOT log MATCHES "Native full frame models: frames=[0-9]+ [^\n]* culled=1/1/0 [^\n]* items=12 drawn=12 blended=[0-9]+ interpolate=true ")
  message(FATAL_ERROR "no interpolated view culled the passing tree behind the camera:\n${log}")
endif()
# Between ticks the skinned strip's pose is blended with its previous
# tick's (the first interpolated views come before its second tick).
if(NOT log MATCHES "Native full frame models: frames=1000 [^\n]* blended=[1-9][0-9]* interpolate=true ")
  message(FATAL_ERROR "the 1000th view blended no pose between ticks:\n${log}")
endif()
string(REGEX MATCHALL "Native full frame models: kept by previous bounds: views=[0-9]+ object=0x82089440 current=4 previous_view=1\\.00,1\\.00,4\\.00 items=1 drawn=1[23] tick=[0-9]+ fraction=0\\.[0-9]+"
       kept "${log}")
if(NOT kept)
  message(FATAL_ERROR "no view kept the passing tree by its previous bounds:\n${log}")
endif()
list(GET kept 0 first_kept)
message(STATUS "the unlocked run drew the passing tree by its previous bounds: ${first_kept}")
