# kuv_runtime: the translated-code support (function table, resolver, MMIO
# window), the guest kernel and its threads, and kuv::Runtime. Portable:
# guest threads are std::threads.
add_library(kuv_runtime STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/runtime/export_resolver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/runtime/function_dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/runtime/function_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/runtime/mmio_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/system/achievement_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/system/gpu_plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/system/kernel_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/system/xobject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/system/xthread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/kernel/crt_heap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/kernel/xboxkrnl_exports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/kernel/xboxkrnl_file_exports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/kernel/xboxkrnl_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/kernel/xam_exports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/chrono/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/thread/timer_queue.cpp)
target_include_directories(kuv_runtime PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(kuv_runtime PUBLIC kuv_memory kuv_xex kuv_core)
