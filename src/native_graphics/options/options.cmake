# The renderer's options, the preset and feature gates, and the render size.
add_library(qel_renderer_options STATIC
  native_graphics/options/native_renderer_options.cpp
  native_graphics/options/native_host_options.cpp
  native_graphics/options/native_display_size.cpp
  native_graphics/options/native_render_size_choice.cpp)
target_include_directories(qel_renderer_options PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_renderer_options PUBLIC kuv_core qel_build_flags)

# The application resolves the preset through this library, and the option
# units register themselves, so nothing may be dropped at link time.
target_link_libraries(qel_app_core PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_renderer_options>")
