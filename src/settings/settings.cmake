# Settings values shared by the settings screen and the start-up. Portable.
add_library(qel_settings_core STATIC
  settings/pending_settings.cpp
  settings/relaunch_arguments.cpp
  settings/window_placement.cpp
  settings/settings_frame_rules.cpp
  settings/setting_value.cpp
  settings/setting_requires_restart.cpp)
target_include_directories(qel_settings_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qel_settings_core PUBLIC kuv_core qel_build_flags)

if(WIN32)
  # The settings dialog, the relaunch and the controller services it uses.
  add_library(qel_settings STATIC
    settings/settings_dialog.cpp
    settings/settings_widgets.cpp
    settings/settings_pages.cpp
    settings/relaunch_program.cpp
    settings/controller_rumble.cpp)
  target_include_directories(qel_settings PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(qel_settings PUBLIC qel_settings_core qel_ui_style qel_keys kuv_ui_sdl qel_imgui SDL3::SDL3-static qel_build_flags)
  if(TARGET qel_config_file)
    target_link_libraries(qel_settings PUBLIC qel_config_file)
  endif()
  target_link_libraries(qel_app PUBLIC qel_settings)
endif()
