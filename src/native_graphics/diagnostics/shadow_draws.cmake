# The shadow frame's draws files and frame line as text, and its capture
# controls on the draw-list tap. Portable.
add_library(qel_shadow_draws STATIC native_graphics/diagnostics/native_shadow_draws.cpp)
target_include_directories(qel_shadow_draws PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_shadow_draws PUBLIC qel_draw_list_tap qel_backend_interface qel_build_flags qel_header_libs)
