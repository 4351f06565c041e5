# The exactness gate on a real guest address space.
qel_add_test(qel_guest_state_hash_tests
  SOURCES guest_state_hash/guest_state_hash_tests.cpp guest_state_hash/tsc_steady_clock_tests.cpp
  LIBS qel_guest_state_hash)
