# The coverage census: tracker, name tables and the final report. Portable.
add_library(qel_coverage_census STATIC
  native_graphics/diagnostics/native_coverage_census.cpp
  native_graphics/diagnostics/native_coverage_census_final.cpp
  native_graphics/diagnostics/native_coverage_names.cpp)
target_include_directories(qel_coverage_census PUBLIC ${PROJECT_SOURCE_DIR}/src)
# The known guest class table names and classifies classes (the program
# links that library as a whole archive, so this does too); the final report
# reads the census option.
target_link_libraries(qel_coverage_census PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_bridge_core>"
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_renderer_options>" kuv_core qel_build_flags)

if(WIN32)
  # The application logs the final report at teardown and on closing.
  target_link_libraries(qel_app PUBLIC qel_coverage_census)
endif()
