# The developer console: its command service (portable) and, in the Windows
# build, its ImGui window.
add_library(qel_console STATIC
  console/console_service.cpp
  console/console_game_hold.cpp)
target_include_directories(qel_console PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qel_console PUBLIC kuv_core qel_menu qel_build_flags)
if(WIN32)
  add_library(qel_console_ui STATIC console/console_dialog.cpp)
  target_link_libraries(qel_console_ui PUBLIC qel_console kuv_ui_sdl qel_imgui)
  target_link_libraries(qel_app PUBLIC qel_console_ui)
endif()
