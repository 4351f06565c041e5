# Menu state shared by the menus, the console and the input hooks. Portable.
add_library(qel_menu STATIC
  menu/menu_input_gate.cpp
  menu/guest_pause.cpp
  menu/audio_engine_pauser.cpp
  menu/menu_pause.cpp
  menu/registry_menu_options.cpp)
target_include_directories(qel_menu PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qel_menu PUBLIC qel_pad_input qel_build_flags kuv_core)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_menu)
endif()
