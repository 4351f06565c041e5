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
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(_demo_xex Z:${CMAKE_BINARY_DIR}/game/default.xex)
else()
  set(_demo_xex ${CMAKE_BINARY_DIR}/game/default.xex)
endif()
target_compile_definitions(qelvane_demo_title_tests PRIVATE QELVANE_DEMO_XEX="${_demo_xex}")
