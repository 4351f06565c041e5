# The present hook: placement, frame times and the 5-second lines on a fake
# clock, the host variants of the present path against the demo title's own
# routines through the function table.
qel_add_test(qel_present_hook_tests
  SOURCES present_hook/present_frame_window_tests.cpp present_hook/present_hook_tests.cpp
  LIBS qel_present_hook qel_gpu_work_hooks qelvane_recomp)
