# What the overlays show. Portable.
add_library(qel_overlay_figures STATIC overlays/overlay_figures.cpp)
target_include_directories(qel_overlay_figures PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qel_overlay_figures PUBLIC qel_frame_stats qel_build_flags)

# The program's ImGui overlays (Windows build: the ImGui drawer is there).
if(WIN32)
  add_library(qel_overlays STATIC overlays/perf_overlay.cpp)
  target_include_directories(qel_overlays PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  # qel_show_fps is defined in qel_app_core, which qel_app links whole.
  target_link_libraries(qel_overlays PUBLIC qel_overlay_figures qel_ui_style kuv_ui_sdl qel_imgui qel_build_flags)
  target_link_libraries(qel_app PUBLIC qel_overlays)
endif()
