# GPU-resource code: translation of guest sampler words into back-end
# descriptions. Portable.
add_library(qel_resources STATIC
  native_graphics/resources/native_sampler_translation.cpp)
target_include_directories(qel_resources PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_resources PUBLIC qel_backend_interface qel_build_flags)

# The sampler cache: back-end samplers by guest sampler key.
add_library(qel_sampler_cache STATIC native_graphics/resources/native_sampler_cache.cpp)
target_include_directories(qel_sampler_cache PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_sampler_cache PUBLIC qel_resources qel_backend_helpers qel_build_flags)

# The guest's current target: description and restore on the D3D11 context.
add_library(qel_guest_targets STATIC native_graphics/resources/native_guest_targets.cpp)
target_include_directories(qel_guest_targets PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_guest_targets PUBLIC qel_backend_interface qel_build_flags)
if(WIN32)
  target_link_libraries(qel_guest_targets PUBLIC d3d11)
endif()
