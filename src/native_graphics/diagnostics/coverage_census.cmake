# The coverage census: tracker, name tables and the final report. Portable.
add_library(qel_coverage_census STATIC
  native_graphics/diagnostics/native_coverage_census.cpp
  native_graphics/diagnostics/native_coverage_census_final.cpp
  native_graphics/diagnostics/native_coverage_names.cpp)
target_include_directories(qel_coverage_census PUBLIC ${PROJECT_SOURCE_DIR}/src)
# The known guest class table names and classifies classes (the program
# links that library as a whole archive, so this does too).
target_link_libraries(qel_coverage_census PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_bridge_core>" kuv_core
  qel_build_flags)

if(WIN32)
  # The application installs the census's final report.
  target_link_libraries(qel_app PUBLIC qel_coverage_census)
endif()

# The full-frame passes' declines and notes. Portable.
add_library(qel_full_frame_declines STATIC native_graphics/diagnostics/native_full_frame_declines.cpp)
target_include_directories(qel_full_frame_declines PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_full_frame_declines PUBLIC qel_coverage_census
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_renderer_options>" kuv_core qel_build_flags)
