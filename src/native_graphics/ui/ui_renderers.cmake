# The UI overlay's immediate drawer and renderer on the back-end interface.
# The protocol and bounds checks are portable; compiling the UI shader needs
# the Direct3D shader compiler, so the constructors that do it are Windows only.
add_library(qel_ui_renderers_core STATIC
  native_graphics/ui/native_backend_immediate_drawer.cpp
  native_graphics/ui/native_ui_renderer.cpp)
target_include_directories(qel_ui_renderers_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_ui_renderers_core PUBLIC qel_backend_interface kuv_core qel_build_flags)

if(WIN32)
  add_library(qel_ui_renderers STATIC native_graphics/ui/native_ui_renderer_d3d12.cpp)
  target_include_directories(qel_ui_renderers PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_ui_renderers PUBLIC qel_ui_renderers_core d3dcompiler)
endif()
