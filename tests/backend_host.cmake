# The window host's BMP encoding (portable), the host on a real Direct3D 12
# device and window under Wine, and the whole road in the program: the demo
# title's frames and the debug overlay in the host's capture, and the
# display trace.
qel_add_test(qel_backend_readback_tests
  SOURCES backend_host/native_backend_readback_tests.cpp
  LIBS qel_backend_readback)

if(WIN32)
  # The latency figures are the window host's own only on a quiet machine.
  qel_add_test(qel_backend_host_tests
    SOURCES backend_host/native_backend_host_tests.cpp
    LIBS qel_backend_host qel_d3d12_backend_entry
    SERIAL "BackendHostTest.PublishToPresentLatency")

  add_test(NAME qelvane_host_shows_frames_under_the_overlay
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/smoke/host_frame_and_overlay.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:qelvane> Z:${CMAKE_BINARY_DIR}/game ${CMAKE_CURRENT_BINARY_DIR}/smoke/host_frame_and_overlay)
  set_tests_properties(qelvane_host_shows_frames_under_the_overlay PROPERTIES TIMEOUT 120)
endif()

if(WIN32)
  # Every way out of the program stops every thread that uses the bridge,
  # in order, before the process ends.
  add_test(NAME qelvane_shutdown_stops_every_bridge_user
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/smoke/shutdown_order.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:qelvane> Z:${CMAKE_BINARY_DIR}/game ${CMAKE_CURRENT_BINARY_DIR}/smoke/shutdown_order)
  set_tests_properties(qelvane_shutdown_stops_every_bridge_user PROPERTIES TIMEOUT 480)
endif()
