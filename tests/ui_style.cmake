qel_add_test(qel_ui_style_core_tests
  SOURCES ui_style/ui_font_selection_tests.cpp ui_style/font_file_check_tests.cpp ui_style/ui_scale_tests.cpp
  LIBS qel_ui_style_core)

if(WIN32)
  qel_add_test(qel_ui_style_tests
    SOURCES ui_style/ui_fonts_tests.cpp ui_style/ui_font_push_tests.cpp ui_style/ui_style_tests.cpp
    LIBS qel_ui_style)
endif()
