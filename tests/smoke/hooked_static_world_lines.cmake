# The hooked static world pass's lines over the demo's two world owners:
# the walk owner (0x8202b000), whose group list holds its own empty group,
# the first scene queue group (0x8202d080) and the second (0x8202d0c0, a
# scissor state in its material), and the scene world owner, whose one
# group is the box's (0x8201d380), four instances of its source's nearest
# LOD queued by its tree's walk.
function(expect_hooked_static_world_passes log road)
  # Both owners' group orders are published before their first dispatch.
  # The first visit of the first queue group and of the box finds its parts
  # not yet published, populates them and hands the group to the guest,
  # which draws it over the buffers the constructors built. A code without
  # a text is not logged as a decline.
  if(log MATCHES "Native static world group declined: published instance code")
    message(FATAL_ERROR "a decline without a text was logged in ${road}:\n${log}")
  endif()
  foreach(line "Native static world fallback: group=0x8202d080 reason=instance count=1\n"
               "Native static world fallback: group=0x8202d0c0 reason=scissor count=1\n"
               "Native static world fallback: group=0x8201d380 reason=instance count=2\n"
               "Native static world cache miss: events=1 group=0x8202d080 reasons=[absent] read=- constant=- "
               "Native static world cache miss: events=2 group=0x8201d380 reasons=[absent] read=- constant=- ")
    string(FIND "${log}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "no line '${line}' in ${road}:\n${log}")
    endif()
  endforeach()
  # Each handoff reads its groups' bind effects from their materials: the
  # box's queue material (0x82082100) and the first queue group's
  # (0x82031200) name the static shader pair, whose lists bind the two
  # vertex globals the material array's rebuild names.
  foreach(item 0x82082100 0x82031200)
    if(NOT log MATCHES "Native bind effects: item=${item} shader=0x82030800 constants=2 textures=0 reads=[0-9]+\n")
      message(FATAL_ERROR "no bind effects of the material ${item} in ${road}:\n${log}")
    endif()
  endforeach()
  # From then on each frame's two passes draw the first queue group (two
  # instances) and the box (four) natively, one batch each, and hand the
  # scissor group to the guest after one handoff of the groups before it.
  # On a loaded machine the box's second visit may still meet a guest write
  # batch (see below) and go to the guest once more.
  set(box_native "native_groups=2 empty_groups=2 instances=6 draws=2 batches=2 fallback_groups=4 guest_queue=0 program=0 scissor=2 eligibility=0 pass_state=0 instance=2 handoffs=2 replays=[0-9]+ binds=[0-9]+ composed=[0-9]+ original=0 cache_hits=0 cache_misses=4 cache_stores=2 cache_entries=2 ")
  set(box_again "native_groups=1 empty_groups=2 instances=2 draws=1 batches=1 fallback_groups=5 guest_queue=0 program=0 scissor=2 eligibility=0 pass_state=0 instance=3 handoffs=1 replays=[0-9]+ binds=[0-9]+ composed=[0-9]+ original=0 cache_hits=0 cache_misses=4 cache_stores=1 cache_entries=1 ")
  if(NOT log MATCHES "Native static world pass: passes=4 (${box_native}|${box_again})")
    message(FATAL_ERROR "no fourth static world pass line in ${road}:\n${log}")
  endif()
  foreach(group 0x8202d080 0x8201d380)
    if(NOT log MATCHES "Native static group execution: group=${group} completed=true recorded_batches=1 compatibility_calls=0 boundary_mask=0x0 occurrences=")
      message(FATAL_ERROR "the pass did not draw group ${group} natively in ${road}:\n${log}")
    endif()
  endforeach()
  if(log MATCHES "Native static world fallback: group=0x[0-9a-f]+ reason=(guest_queue|program|eligibility|pass_state) "
     OR log MATCHES "Native static world fallback: group=0x[0-9a-f]+ reason=instance count=9\n"
     OR log MATCHES "Native static world pass: original traversal ")
    message(FATAL_ERROR "a later group fell back or a later pass ran the guest traversal in ${road}:\n${log}")
  endif()
  # Both owners' groups are drawn in the scene camera's view (view 0),
  # which stands still: their entries hit, and the few misses are the first
  # visits and the buffer writes. A guest write batch to the tracked buffers
  # can leave the box source's instances unpublished for the step it lands
  # in, so the box goes to the guest's scene queue routine for that frame
  # (the picture is the same): a few such frames, fewer than eight, are
  # allowed beside the first frames' of the box and the first queue group.
  if(NOT log MATCHES "Native static world pass: passes=1000 native_groups=99[2-8] empty_groups=500 instances=[0-9]+ draws=99[2-8] batches=99[2-8] fallback_groups=50[2-8] guest_queue=0 program=0 scissor=500 eligibility=0 pass_state=0 instance=[2-8] handoffs=99[2-8] [^\n]* original=0 cache_hits=9[0-9][0-9] cache_misses=[1-9][0-9]* ")
    message(FATAL_ERROR "no 1000th static world pass line in ${road}:\n${log}")
  endif()
endfunction()
