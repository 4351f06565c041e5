# Frame-time statistics for the native swap. Portable.
add_library(qel_frame_time_recorder STATIC
  native_graphics/presentation/native_frame_time_recorder.cpp)
target_include_directories(qel_frame_time_recorder PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_frame_time_recorder PUBLIC qel_backend_helpers qel_build_flags)
