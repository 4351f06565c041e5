set(_kernel_tick_sources kernel_tick/kernel_tick_schedule_tests.cpp)
set(_kernel_tick_libs qel_app_core)
if(WIN32)
  list(APPEND _kernel_tick_sources kernel_tick/kernel_tick_timer_win_tests.cpp runtime_test_image.cpp)
  list(APPEND _kernel_tick_libs qel_kernel_tick_timer_win)
endif()
qel_add_test(qel_kernel_tick_timer_tests
  SOURCES ${_kernel_tick_sources}
  LIBS ${_kernel_tick_libs})
