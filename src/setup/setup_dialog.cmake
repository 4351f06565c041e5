# First-run setup: the portable flow (picks, replace question, extraction,
# folder check) and, on Windows, its ImGui dialog over SDL's file dialogs.
add_library(qel_setup_flow STATIC setup/setup_flow.cpp)
target_include_directories(qel_setup_flow PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# IsGameFolder comes from qel_app_core, which its users link whole (the
# program through qel_app); a second, plain link of it would clash.
target_link_libraries(qel_setup_flow PUBLIC qel_setup qel_build_flags)

if(WIN32)
  add_library(qel_setup_dialog STATIC setup/setup_dialog.cpp)
  target_include_directories(qel_setup_dialog PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(qel_setup_dialog PUBLIC qel_setup_flow kuv_ui_sdl qel_build_flags)
  target_link_libraries(qel_app PUBLIC qel_setup_dialog)
endif()
