# Key handling of the application: binding capture, key routing and the
# runtime console's binding. Portable.
add_library(qel_keys STATIC
  keys/comma_list.cpp
  keys/key_list_text.cpp
  keys/binding_capture.cpp
  keys/key_routing.cpp
  keys/runtime_console_binding.cpp
  keys/program_bindings.cpp)
target_include_directories(qel_keys PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qel_keys PUBLIC kuv_core qel_menu qel_settings_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_keys)
endif()
