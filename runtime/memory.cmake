# kuv_memory: the guest address space, its heaps and physical-memory
# callbacks, and the global critical region. Portable apart from one host
# file per platform, so the native sanitizer build tests all of it.
add_library(kuv_memory STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/memory/base_heap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/memory/memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/thread/global_critical_region.cpp)
if(WIN32)
  target_sources(kuv_memory PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/memory/host_space_win.cpp)
else()
  target_sources(kuv_memory PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/memory/host_space_posix.cpp)
endif()
target_include_directories(kuv_memory PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(kuv_memory PUBLIC kuv_core)
