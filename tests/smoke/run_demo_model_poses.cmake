# Runs the demo title for 1020 frames with the model publications and the
# render registry on: the registry's layout capture registers the render
# objects' thirteen model instances (the two boxes, the skinned strip, the
# dummy's own box and its sphere part, the sorted, the far, the hidden and the blended tree's
# boxes, the bit's, the person's and its weapon's tinted boxes), the strip is built on its other resource at frames 300, 600 and
# 900 and registered again in place of its old layout, and the
# between-frame step's pose lines name the thirteen registered models, the first after the strip's first rebuild too (the
# 1000th publication). The frame dispatch draws (the preset full, the
# default without the full frame), so the render helper's own models are
# drawn, and registered, by the guest's model render routine. Frame 30 reads
# back as the guest cleared it, the scene onto the output as it is (the
# demo's post effect off): the registry changes nothing on screen. The
# program must exit with 0.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}" --qel_demo_frames=1020
          --qel_native_model_publication=true --qel_native_render_registry=true --qel_demo_readback_frame=30
          --qel_native_renderer=full --qel_demo_post_effect=false
  RESULT_VARIABLE result
  TIMEOUT 840)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
if(NOT log MATCHES "Demo title: frame 1020,")
  message(FATAL_ERROR "the demo did not reach frame 1020:\n${log}")
endif()

# The thirteen layouts as the capture registers them (the bit's, the
# person's and its weapon's the tinted box).
foreach(line
        "Native tracked model layout: instance=0x820151A0 resource=0x82015320 owner=0x82015000 serial=[0-9]+ bones=1 skinned=0 instanced=0 layouts="
        "Native tracked model layout: instance=0x820161A0 resource=0x82026920 owner=0x82016000 serial=[0-9]+ bones=12 skinned=1 instanced=0 layouts="
        "Native tracked model layout: instance=0x8202644C resource=0x82016870 owner=0x82026000 serial=[0-9]+ bones=1 skinned=0 instanced=0 layouts="
        "Native tracked model layout: instance=0x82026494 resource=0x82016870 owner=0x82026000 serial=[0-9]+ bones=0 skinned=0 instanced=1 layouts="
        "Native tracked model layout: instance=0x82016500 resource=0x82016870 owner=0x82016380 serial=[0-9]+ bones=1 skinned=0 instanced=0 layouts="
        "Native tracked model layout: instance=0x82086A30 resource=0x82016870 owner=0x82086890 serial=[0-9]+ bones=1 skinned=0 instanced=0 layouts="
        "Native tracked model layout: instance=0x82086BE0 resource=0x82016870 owner=0x82086A40 serial=[0-9]+ bones=1 skinned=0 instanced=0 layouts="
        "Native tracked model layout: instance=0x82086D90 resource=0x82016870 owner=0x82086BF0 serial=[0-9]+ bones=1 skinned=0 instanced=0 layouts="
        "Native tracked model layout: instance=0x82086F40 resource=0x82016870 owner=0x82086DA0 serial=[0-9]+ bones=1 skinned=0 instanced=0 layouts="
        "Native tracked model layout: instance=0x82083910 resource=0x820839C0 owner=0x82083480 serial=[0-9]+ bones=1 skinned=0 instanced=0 layouts="
        "Native tracked model layout: instance=0x820865B0 resource=0x820839C0 owner=0x82086120 serial=[0-9]+ bones=1 skinned=0 instanced=0 layouts="
        "Native tracked model layout: instance=0x82086754 resource=0x820839C0 owner=0x82086120 serial=[0-9]+ bones=1 skinned=0 instanced=0 layouts="
        "Native tracked model layout: instance=0x820895E0 resource=0x82016870 owner=0x82089440 serial=[0-9]+ bones=1 skinned=0 instanced=0 layouts=")
  if(NOT log MATCHES "${line}")
    message(FATAL_ERROR "no line matching '${line}' in the log:\n${log}")
  endif()
endforeach()
# Each rebuild registers the strip on the other resource. The first, at
# frame 300, forgets the old layout: thirteen layouts stay. From frame 520 the
# render helper's two models are registered as well.
if(NOT log MATCHES "instance=0x820161A0 resource=0x82026C20 [^\n]*layouts=13 ")
  message(FATAL_ERROR "the strip's first rebuild did not forget its old layout:\n${log}")
endif()
string(REGEX MATCHALL "instance=0x820161A0 resource=0x82026C20 [^\n]*layouts=(1[3-9]|[2-9][0-9]) " second "${log}")
string(REGEX MATCHALL "instance=0x820161A0 resource=0x82026920 [^\n]*layouts=(1[3-9]|[2-9][0-9]) " first "${log}")
list(LENGTH second second_count)
list(LENGTH first first_count)
if(NOT second_count EQUAL 2 OR NOT first_count EQUAL 1)
  message(FATAL_ERROR "the strip was not registered again at frames 300, 600 and 900 (on the second resource "
                      "${second_count} times, back on the first ${first_count} times):\n${log}")
endif()

# The pose lines: the first before any capture (the preset full publishes
# poses from the first step), then the thirteen registered models with
# their poses published and no failure in the next three.
string(REGEX MATCHALL "Native model poses: generation=[0-9]+ tick=[0-9]+ dirty=0 published=12 registered=13 pose_failures=0\n"
       poses "${log}")
list(LENGTH poses pose_count)
if(pose_count LESS 3)
  message(FATAL_ERROR "expected three pose lines with the thirteen registered models, found ${pose_count}:\n${log}")
endif()
string(REGEX MATCHALL "Native model poses: [^\n]*\n" all_poses "${log}")
list(GET all_poses -1 last)
# After frame 520 the render helper's box and strip are registered too.
if(NOT last MATCHES "published=14 registered=15 pose_failures=0")
  message(FATAL_ERROR "the last pose line (after the rebuilds) is '${last}':\n${log}")
endif()
string(REGEX MATCH "Native demo frame read back: frame=30 backend=([^ ]+) rgba=([0-9A-F]+) expected=([0-9A-F]+)"
       line "${log}")
if(NOT line OR NOT CMAKE_MATCH_2 STREQUAL CMAKE_MATCH_3)
  message(FATAL_ERROR "frame 30 did not read back as cleared ('${line}'):\n${log}")
endif()
foreach(pattern "Native model pose publication failed" "Native render registry read of object")
  if(log MATCHES "${pattern}")
    message(FATAL_ERROR "'${pattern}' in the log:\n${log}")
  endif()
endforeach()
message(STATUS "thirteen model layouts registered (fifteen from frame 520), the strip three times again, the poses published ${pose_count} times")
