# The exactness gate: guest-state hash trace, step timing and the
# deterministic-steps switch. Portable; the options register themselves, so
# users link it as a whole archive.
add_library(qel_guest_state_hash STATIC
  guest_state_hash.cpp
  guest_state_hash_trace.cpp
  tsc_steady_clock.cpp
  native_graphics/hooks/frame/simulation_tick_counter.cpp)
if(WIN32)
  target_sources(qel_guest_state_hash PRIVATE performance_counter_win.cpp)
else()
  target_sources(qel_guest_state_hash PRIVATE performance_counter_posix.cpp)
endif()
target_include_directories(qel_guest_state_hash PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The bridge answers host-region queries; the cache writes whole files.
target_link_libraries(qel_guest_state_hash PUBLIC qel_bridge qel_cache kuv_runtime kuv_memory kuv_core
  qel_build_flags)

if(WIN32)
  # The program carries the gate's options; the engine-step override calls it.
  target_link_libraries(qel_app PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_guest_state_hash>")
endif()
