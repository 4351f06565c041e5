# The guest-exact skeletal math against reference bit patterns, and the
# demo strip's skeletal records.
qel_add_test(qel_skeletal_math_tests
  SOURCES world/native_skeletal_math_tests.cpp
  LIBS qel_skeletal_math)
target_link_libraries(qel_skeletal_math_tests PRIVATE qelvane_guest_records)
