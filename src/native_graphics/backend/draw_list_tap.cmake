# The draw-list tap: a forwarding recorder that keeps an account of every
# draw for the shadow render's comparison. Portable.
add_library(qel_draw_list_tap STATIC
  native_graphics/backend/native_backend_recorder_tap.cpp
  native_graphics/backend/native_draw_list_recorder.cpp)
target_include_directories(qel_draw_list_tap PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_draw_list_tap PUBLIC qel_backend_interface qel_build_flags qel_header_libs)
