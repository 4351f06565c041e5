# The guest's post chain read and planned from guest state, over a fake
# post memory. Portable.
qel_add_test(qel_post_plan_tests
  SOURCES post/post_inputs_tests.cpp
  LIBS qel_post_plan)
target_link_libraries(qel_post_plan_tests PRIVATE qelvane_guest_records)
