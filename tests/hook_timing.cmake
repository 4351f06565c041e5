# Hook timing, the timed bridge locks, the engine region probe and the
# engine threads' scheduling quality, on a fake clock and processor.
qel_add_test(qel_hook_timing_tests
  SOURCES
    hook_timing/hook_timing_tests.cpp
    hook_timing/engine_region_tests.cpp
    hook_timing/processor_table_tests.cpp
  LIBS qel_hook_timing)
