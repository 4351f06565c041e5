# The back-end interface: abstract classes, records and their base bodies,
# the translation of the render-state words a pipeline description carries,
# the viewport record and the Direct3D value mappings both back ends share.
# Portable: no Direct3D header, so the drawing code and its tests see only it.
add_library(qel_backend_interface STATIC
  native_graphics/backend/native_render_backend.cpp
  native_graphics/backend/native_d3d_common.cpp
  native_graphics/backend/native_render_state.cpp
  native_graphics/backend/native_viewport.cpp
  native_graphics/backend/native_backend_registry.cpp
  native_graphics/backend/native_bridge_user.cpp)
target_include_directories(qel_backend_interface PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_backend_interface PUBLIC qel_build_flags)
