# GPU-resource code: translation of guest render-state, sampler and viewport
# words into back-end descriptions. Portable; the Direct3D 11 state objects
# belong to that back end.
add_library(qel_resources STATIC
  native_graphics/backend/native_render_state.cpp
  native_graphics/resources/native_sampler_translation.cpp
  native_graphics/backend/native_viewport.cpp)
target_include_directories(qel_resources PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_resources PUBLIC qel_backend_interface qel_build_flags)
