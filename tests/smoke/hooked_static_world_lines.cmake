# The hooked static world pass's lines over the demo's walk owner
# (0x8202b000), whose group list holds its own empty group, the first scene
# queue group (0x8202d080), the scene world's box group (0x8201d380) and the
# second scene queue group (0x8202d0c0, a scissor state in its material).

# The first native pass: two groups drawn natively (one batch each, three
# instances), one empty group, the scissor group handed to the guest once
# after one handoff; both native groups miss the cache ("absent") and are
# stored.
function(expect_hooked_static_world_first_pass log road)
  set(first "Native static world pass: passes=1 native_groups=2 empty_groups=1 instances=3 draws=3 batches=2 fallback_groups=1 guest_queue=0 program=0 scissor=1 eligibility=0 pass_state=0 instance=0 handoffs=1 replays=[0-9]+ binds=[0-9]+ composed=[0-9]+ original=[0-9]+ cache_hits=0 cache_misses=2 cache_stores=2 cache_entries=2 ")
  if(NOT log MATCHES "${first}")
    message(FATAL_ERROR "no first static world pass line in ${road}:\n${log}")
  endif()
  foreach(line "Native static world fallback: group=0x8202d0c0 reason=scissor count=1\n"
               "Native static world cache miss: events=1 group=0x8202d080 reasons=[absent] read=- constant=- "
               "Native static world cache miss: events=2 group=0x8201d380 reasons=[absent] read=- constant=- ")
    string(FIND "${log}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "no line '${line}' in ${road}:\n${log}")
    endif()
  endforeach()
  foreach(group 0x8202d080 0x8201d380)
    if(NOT log MATCHES "Native static group execution: group=${group} completed=true recorded_batches=1 compatibility_calls=0 boundary_mask=0x0 occurrences=")
      message(FATAL_ERROR "the pass did not draw group ${group} natively in ${road}:\n${log}")
    endif()
  endforeach()
  # Only the walk owner's first pass, before its group order is
  # published, runs the guest traversal; only the scissor group falls back.
  if(log MATCHES "Native static world fallback: group=0x[0-9a-f]+ reason=(guest_queue|program|eligibility|pass_state|instance) "
     OR log MATCHES "Native static world pass: original traversal owner=0x8202b000 count=2 ")
    message(FATAL_ERROR "a group of the walk owner fell back or a later pass ran the guest traversal in ${road}:\n${log}")
  endif()
  # The camera stands still between turns: later passes hit the cache.
  if(NOT log MATCHES "Native static world pass: passes=4 native_groups=8 [^\n]* fallback_groups=4 [^\n]* cache_hits=[1-9][0-9]* ")
    message(FATAL_ERROR "no cache hits by the fourth static world pass in ${road}:\n${log}")
  endif()
endfunction()
