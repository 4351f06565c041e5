# The developer console: its service, parser, scripts and built-in commands
# (portable) and, in the Windows build, its ImGui window.
add_library(qel_console STATIC
  console/console_parsing.cpp
  console/console_registry.cpp
  console/console_service.cpp
  console/console_scripts.cpp
  console/console_builtins.cpp
  console/console_cvar_builtins.cpp
  console/game_commands.cpp
  console/console_game.cpp
  console/scripted_input_base.cpp
  console/console_game_hold.cpp)
target_include_directories(qel_console PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The tick counter comes with the exactness gate.
target_link_libraries(qel_console PUBLIC kuv_core qel_frame_stats qel_hooks qel_menu qel_program_folder qel_build_flags
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_guest_state_hash>")
if(WIN32)
  add_library(qel_console_ui STATIC console/console_dialog.cpp)
  # The menu size option lives in the application core.
  target_link_libraries(qel_console_ui PUBLIC qel_console qel_ui_style kuv_ui_sdl qel_imgui
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_app_core>")
  target_link_libraries(qel_app PUBLIC qel_console_ui)
endif()
