# The settings pages apart from drawing: their choices and texts, the
# dialog's pad navigation and button capture, and the key and pad mapping
# tables. Portable.
add_library(qel_settings_pages_core STATIC
  settings/settings_row_values.cpp
  settings/settings_pad_navigator.cpp
  settings/settings_pad_capture.cpp
  settings/settings_xinput_poll.cpp
  settings/settings_display_choices.cpp
  settings/settings_performance_choices.cpp
  settings/settings_graphics_choices.cpp
  settings/settings_segment_widths.cpp
  settings/settings_controls_choices.cpp
  settings/settings_binding_editors.cpp)
target_include_directories(qel_settings_pages_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The options the pages read register themselves: whole archives.
target_link_libraries(qel_settings_pages_core PUBLIC kuv_core qel_settings_core qel_pad_input qel_keys
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_app_core>" qel_build_flags)

if(WIN32)
  # The pads themselves (SDL and XInput) and the ImGui feed.
  target_sources(qel_settings PRIVATE
    settings/settings_pad_sources.cpp
    settings/settings_page_rows.cpp
    settings/settings_page_display.cpp
    settings/settings_page_graphics.cpp
    settings/settings_page_performance.cpp
    settings/settings_page_controls.cpp
    settings/settings_page_audio.cpp
    settings/settings_page_advanced.cpp
    settings/settings_page_dispatch.cpp
    settings/settings_pad_mapping_editor.cpp
    settings/settings_key_binding_editor.cpp)
  target_link_libraries(qel_settings PUBLIC qel_settings_pages_core)
endif()
