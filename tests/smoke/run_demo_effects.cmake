# Runs the demo title for 1,200 frames on the guest path (the frame
# dispatch: the preset full, the default without the full frame) with both
# map-effect switches: the effect manager's walk goes through the host
# loop into the depth buckets, the census reports its classes at frame
# 600, and the bucket routine draws the effects. Then with the frame rate
# unlocked: frames that repeat a simulation step
# leave the effects' counters as they were, so the countdown advances no
# more often than the walks. Both runs exit 0.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run_demo name)
  execute_process(
    COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
            "--log_file=${WORK_DIR_WINDOWS}/${name}.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
            "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache" --qel_native_renderer=full ${ARGN}
    RESULT_VARIABLE result
    TIMEOUT 420)
  file(READ "${WORK_DIR}/${name}.log" log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: expected exit code 0, got '${result}'\n${log}")
  endif()
  set(log "${log}" PARENT_SCOPE)
endfunction()

run_demo(full --qel_demo_frames=1200 --qel_native_map_effect_list=true --qel_native_map_effect_census=true)
if(NOT log MATCHES "Native map-effect census: frames=6[0-9][0-9] walks=[1-9][0-9]* objects=[1-9][0-9]* per_frame=[0-9.]+ classes=7 truncated=0 failures=0")
  message(FATAL_ERROR "full: no census report of the effects' seven classes:\n${log}")
endif()
# The particle emitters (two objects, one hidden) lead; a class no builder
# knows is listed by its addresses, and so is the title's clBombAmmo01,
# which the models pass draws.
if(NOT log MATCHES "Native map-effect census: #1 vtable=0x820902a0 class=\\? mode=1 render=0x8211d250 count=[0-9]+ share=25.00% hidden=[1-9]")
  message(FATAL_ERROR "full: the census's first row is not the particle emitters:\n${log}")
endif()
if(NOT log MATCHES "Native map-effect census: #[2-7] vtable=0x82090320 class=\\? mode=2 render=0x820b3740 count="
   OR NOT log MATCHES "Native map-effect census: #[2-7] vtable=0x82084840 class=\\? mode=0 render=0x821152d0 count=")
  message(FATAL_ERROR "full: the census does not list the unknown class:\n${log}")
endif()
# Every walk is the host loop's: none of the first 1024 is the guest's.
if(NOT log MATCHES "Native map-effect walks: native_walks=1024 guest_walks=0 dispatched=[1-9][0-9]* ended=0\n")
  message(FATAL_ERROR "full: the guest loop walked the effects, not the host's:\n${log}")
endif()
if(log MATCHES "Native map-effect walk ended|Native map-effect census: walk failed|sub_820B35A0.*fail")
  message(FATAL_ERROR "full: a map-effect walk failed:\n${log}")
endif()
# Three of the eight are drawn per walk: not the hidden emitter, not the
# strip keyed below the drawn buckets, not the depth-keyed emitter, whose
# key at the demo's view depth is below them too, and not the two
# immediate objects, which the bucket routine leaves to the native frame. The line of walk
# 600 comes before that walk's draws.
string(REGEX MATCH "Demo title: effects walk 600: drawn=([0-9]+) countdown=([0-9]+) lifetime=([0-9]+) phase=[0-9]+ bursts=([0-9]+)" line "${log}")
if(NOT line)
  message(FATAL_ERROR "full: no effects line at walk 600:\n${log}")
endif()
if(NOT CMAKE_MATCH_1 EQUAL 1797 OR NOT CMAKE_MATCH_2 EQUAL 599 OR NOT CMAKE_MATCH_4 EQUAL 599)
  message(FATAL_ERROR "full: each walk did not draw the three effects once: ${line}\n${log}")
endif()

run_demo(unlocked --qel_demo_frames=1200 --qel_native_unlock_framerate=true --qel_native_map_effect_list=true)
string(REGEX MATCH "Demo title: effects walk 600: drawn=([0-9]+) countdown=([0-9]+) lifetime=([0-9]+) phase=([0-9]+) bursts=([0-9]+)" line "${log}")
if(NOT line)
  message(FATAL_ERROR "unlocked: no effects line at walk 600:\n${log}")
endif()
# Drawn at every walk, but counted once a simulation step: the quad
# list's countdown and the segment list's bursts move together and no
# more often than the walks.
if(NOT CMAKE_MATCH_1 EQUAL 1797)
  message(FATAL_ERROR "unlocked: the effects were not drawn at each walk: ${line}\n${log}")
endif()
if(CMAKE_MATCH_2 GREATER 599 OR CMAKE_MATCH_2 LESS 1 OR NOT CMAKE_MATCH_5 EQUAL CMAKE_MATCH_2)
  message(FATAL_ERROR "unlocked: the guarded counters did not advance together, once a step: ${line}\n${log}")
endif()
message(STATUS "the demo's effects went through the map-effect walk, its census and the counter guards: ${line}")
