# The guest's post chain read and planned from guest state, over a fake
# post memory. Portable.
qel_add_test(qel_post_plan_tests
  SOURCES post/post_inputs_tests.cpp post/post_finish_plan_tests.cpp post/post_samplers_tests.cpp
    post/native_post_plan_tests.cpp post/post_chain_audit_tests.cpp
  LIBS qel_post_plan)
target_link_libraries(qel_post_plan_tests PRIVATE qelvane_guest_records)
# The bridge's post sink on the process bridge over a logging back end.
qel_add_test(qel_post_sink_tests
  SOURCES post/bridge_post_sink_tests.cpp post/full_frame_post_tests.cpp post/post_finish_stage_tests.cpp
    post/post_chain_observers_tests.cpp post/full_frame_post_plan_tests.cpp
  LIBS qel_post_hooks qelvane_recomp)
# The finish stage override over a guest function table of stand-ins.
qel_add_test(qel_post_finish_override_tests
  SOURCES post/post_finish_override_tests.cpp
  LIBS qel_post_hooks qelvane_recomp)
target_link_libraries(qel_post_sink_tests PRIVATE qelvane_guest_records)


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
  # The debug view's pixels on Direct3D 11.
  qel_add_test(qel_motion_vectors_d3d11_tests
    SOURCES post/native_motion_vectors_d3d11_tests.cpp
    LIBS qel_motion_vectors qel_native_surfaces)
endif()
