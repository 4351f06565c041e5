# The full frame's models: the frame plan, the pass camera, the bone worlds.
qel_add_test(qel_native_passes_tests
  SOURCES passes/native_frame_plan_tests.cpp passes/native_pass_camera_tests.cpp
  LIBS qel_native_passes qel_bridge_core)
