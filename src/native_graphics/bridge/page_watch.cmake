# Page watches on guest physical memory: VirtualProtect and a vectored
# exception handler, so Windows only.
if(WIN32)
  add_library(qel_page_watch STATIC
    native_graphics/bridge/guest_page_watch_win.cpp
    native_graphics/bridge/guest_page_watch_audit.cpp)
  target_include_directories(qel_page_watch PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(qel_page_watch PUBLIC kuv_memory kuv_core qel_build_flags)
endif()

if(WIN32)
  # The application creates the mesh-watch audit when its option is on.
  target_link_libraries(qel_app PUBLIC qel_page_watch)
endif()
