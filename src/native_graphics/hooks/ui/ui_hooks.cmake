# The HUD middleware's hooks: the identity of the shaders it creates from
# its embedded code. Portable.
add_library(qel_middleware_shader_hooks STATIC native_graphics/hooks/ui/middleware_shader_overrides.cpp)
target_include_directories(qel_middleware_shader_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_middleware_shader_hooks PUBLIC qel_resource_hooks qel_hooks qel_native_bridge qel_bridge
  kuv_runtime kuv_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_middleware_shader_hooks)
endif()
