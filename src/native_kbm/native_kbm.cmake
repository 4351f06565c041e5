# Keyboard and mouse: the state the window's events fill, the options and
# the binding model, and the overrides that merge it into the guest's input
# device and aim. Portable.
add_library(qel_native_kbm STATIC
  native_kbm/kbm_options.cpp
  native_kbm/kbm_latency_marks.cpp
  native_kbm/kbm_state.cpp
  native_kbm/key_bindings.cpp
  native_kbm/kbm_merge.cpp
  native_kbm/kbm_aim.cpp
  native_kbm/kbm_sweep.cpp
  native_kbm/kbm_overrides.cpp)
target_include_directories(qel_native_kbm PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qel_native_kbm PUBLIC qel_input_hooks qel_keys qel_menu qel_hooks qel_bridge kuv_core
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_input_latency>"
  qel_build_flags)

# The window side: the input driver that feeds the state and captures the
# mouse. Portable (the runtime's window and driver bases).
add_library(qel_native_kbm_driver STATIC
  native_kbm_driver/native_kbm_driver.cpp)
target_include_directories(qel_native_kbm_driver PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# Its options register themselves: the whole archive.
target_link_libraries(qel_native_kbm_driver PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_native_kbm>" qel_menu kuv_core
  qel_build_flags)

if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_native_kbm_driver)
endif()
