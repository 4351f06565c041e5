# The guest's post chain read and planned from guest state: the inputs, the
# finish plan, the technique samplers and the resolved native plan with its
# sink contract. Guest memory only through PostGuestMemory. Portable.
add_library(qel_post_plan STATIC
  native_graphics/post/native_post_inputs.cpp
  native_graphics/post/native_post_finish_plan.cpp
  native_graphics/post/native_post_samplers.cpp
  native_graphics/post/native_post_plan.cpp
  native_graphics/post/native_post_chain_audit.cpp)
target_include_directories(qel_post_plan PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_post_plan PUBLIC qel_backend_helpers qel_resources kuv_core qel_build_flags)
