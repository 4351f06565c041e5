# The program's interface fonts and ImGui style. The font choice and the
# font-file checks are portable; the rest needs ImGui (Windows build only).
add_library(qel_ui_style_core STATIC
  ui_style/ui_font_selection.cpp
  ui_style/ui_scale.cpp
  ui_style/console_font_folder.cpp
  ui_style/font_file_check.cpp)
target_include_directories(qel_ui_style_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qel_ui_style_core PUBLIC qel_build_flags)

if(WIN32)
  include(EmbedFile)
  add_library(qel_ui_style STATIC
    ui_style/ui_fonts.cpp
    ui_style/ui_font_push.cpp
    ui_style/ui_badge.cpp
    ui_style/ui_style.cpp)
  # Debian 12's font packages; versions and sizes in embedded_fonts.h.
  qel_embed_file(qel_ui_style FILE /usr/share/fonts/opentype/inter/Inter-Regular.otf
    FUNCTION qel::native::InterRegularFontData HEADER ui_style/embedded_fonts.h PACKAGE fonts-inter)
  qel_embed_file(qel_ui_style FILE /usr/share/fonts/opentype/inter/Inter-SemiBold.otf
    FUNCTION qel::native::InterSemiBoldFontData HEADER ui_style/embedded_fonts.h PACKAGE fonts-inter)
  qel_embed_file(qel_ui_style FILE /usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf
    FUNCTION qel::native::FontAwesomeSolidFontData HEADER ui_style/embedded_fonts.h PACKAGE fonts-font-awesome)
  target_include_directories(qel_ui_style PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(qel_ui_style PUBLIC qel_ui_style_core qel_imgui qel_build_flags)
  target_link_libraries(qel_app PUBLIC qel_ui_style)
endif()
