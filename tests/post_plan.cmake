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
