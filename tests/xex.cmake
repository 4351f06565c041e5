qel_add_test(kuv_xex_tests
  SOURCES xex2_tests.cpp
  LIBS kuv_xex)
# The big-endian record builders of the demo title.
target_link_libraries(kuv_xex_tests PRIVATE qelvane_guest_records)

# The demo title and the default.xex the build writes for it.
qel_add_test(qelvane_demo_title_tests
  SOURCES guest_records_tests.cpp demo_title_tests.cpp
  LIBS qelvane_recomp)
target_link_libraries(qelvane_demo_title_tests PRIVATE kuv_xex)
add_dependencies(qelvane_demo_title_tests qelvane_demo_game)
# Relative to the tests' working folder, so no clone's path is compiled in.
target_compile_definitions(qelvane_demo_title_tests PRIVATE QELVANE_DEMO_XEX="../game/default.xex")
