# The hooks layer: overrides of guest routines, the one boundary every
# override's body runs inside, and their installation in the guest function
# table. Portable. The families of overrides go in folders of their own
# below this one.
add_library(qel_hooks STATIC
  native_graphics/hooks/override_boundary.cpp
  native_graphics/hooks/override_install.cpp)
target_include_directories(qel_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_hooks PUBLIC qel_presentation_core kuv_runtime kuv_core qel_build_flags)

if(WIN32)
  # The demo title's frame on the scene back end, and the application that
  # installs it.
  add_library(qel_demo_frame_hook STATIC native_graphics/hooks/frame/native_demo_frame.cpp)
  target_include_directories(qel_demo_frame_hook PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_demo_frame_hook PUBLIC qel_native_bridge qel_coverage_census kuv_runtime qel_build_flags)
  target_link_libraries(qel_app PUBLIC qel_demo_frame_hook)
endif()
