# The guest's post chain read and planned from guest state, over a fake
# post memory. Portable.
qel_add_test(qel_post_plan_tests
  SOURCES post/post_inputs_tests.cpp
  LIBS qel_post_plan)
target_link_libraries(qel_post_plan_tests PRIVATE qelvane_guest_records)

# Motion vectors over a recording back end and a fake compiler. Portable.
qel_add_test(qel_motion_vectors_tests
  SOURCES post/native_motion_vectors_tests.cpp
  LIBS qel_motion_vectors)
if(WIN32)
  # The motion-vector shaders through the Direct3D compiler.
  qel_add_test(qel_motion_shader_compile_tests
    SOURCES post/native_motion_shader_compile_tests.cpp
    LIBS qel_motion_vectors)
  # The camera pass read back on Direct3D 12.
  qel_add_test(qel_motion_vectors_d3d12_tests
    SOURCES post/native_motion_vectors_d3d12_tests.cpp
    LIBS qel_motion_vectors qel_d3d12_backend_entry qel_native_surfaces)
  target_link_libraries(qel_motion_vectors_d3d12_tests PRIVATE d3d12 d3dcompiler)
endif()
