# The guest's post chain read and planned from guest state: the inputs, the
# finish plan, the technique samplers and the resolved native plan with its
# sink contract. Guest memory only through PostGuestMemory. Portable.
add_library(qel_post_plan STATIC
  native_graphics/post/native_post_inputs.cpp)
target_include_directories(qel_post_plan PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_post_plan PUBLIC qel_resources kuv_core qel_build_flags)
