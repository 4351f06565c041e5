# Writing the configuration file. Portable.
add_library(qel_config_file STATIC settings/write_config_file.cpp)
target_include_directories(qel_config_file PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qel_config_file PUBLIC kuv_core qel_cache qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_config_file)
endif()
