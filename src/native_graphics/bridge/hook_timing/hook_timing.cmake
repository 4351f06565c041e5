# Hook timing, the timed bridge locks, the engine region probe and the
# engine threads' scheduling quality. Portable; the Windows calls are
# looked up at run time.
add_library(qel_hook_timing STATIC
  native_graphics/bridge/hook_timing/hook_timing.cpp
  native_graphics/bridge/hook_timing/timed_bridge_locks.cpp
  native_graphics/bridge/hook_timing/load_trace_counters.cpp
  native_graphics/bridge/hook_timing/engine_region.cpp
  native_graphics/bridge/hook_timing/processor_table.cpp
  native_graphics/bridge/hook_timing/thread_qos.cpp)
if(WIN32)
  target_sources(qel_hook_timing PRIVATE native_graphics/bridge/hook_timing/hook_timing_platform_win.cpp)
else()
  target_sources(qel_hook_timing PRIVATE native_graphics/bridge/hook_timing/hook_timing_platform_posix.cpp)
endif()
target_include_directories(qel_hook_timing PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_hook_timing PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_renderer_options>" kuv_core
  qel_build_flags)
