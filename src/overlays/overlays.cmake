# The program's ImGui overlays (Windows build: the ImGui drawer is there).
if(WIN32)
  add_library(qel_overlays STATIC overlays/perf_overlay.cpp)
  target_include_directories(qel_overlays PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  # qel_show_fps is defined in qel_app_core, which qel_app links whole.
  target_link_libraries(qel_overlays PUBLIC kuv_ui_sdl qel_imgui qel_build_flags)
  target_link_libraries(qel_app PUBLIC qel_overlays)
endif()
