# First-run setup: the disc-image extractor and the title-id check. Portable.
add_library(qel_setup STATIC
  setup/disc_entry_name.cpp
  setup/disc_file_table.cpp
  setup/disc_image_extractor.cpp
  setup/disc_path_text.cpp
  setup/extraction_staging.cpp
  setup/xex_title_id.cpp)
if(WIN32)
  target_sources(qel_setup PRIVATE setup/remove_folder_tree_win.cpp)
else()
  target_sources(qel_setup PRIVATE setup/remove_folder_tree_posix.cpp)
endif()
target_include_directories(qel_setup PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qel_setup PUBLIC kuv_core kuv_xex qel_build_flags)
