# The model hooks' guest-side services: the pool backing-list reader and the
# guest state block. Portable.
add_library(qel_model_hook_services STATIC
  native_graphics/hooks/world/native_pool_backing_list.cpp
  native_graphics/hooks/world/native_guest_state_block.cpp)
target_include_directories(qel_model_hook_services PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_model_hook_services PUBLIC qel_bridge kuv_core qel_build_flags)
