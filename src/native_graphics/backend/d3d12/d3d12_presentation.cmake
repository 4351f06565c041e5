# The present-slot waiter: portable, so its cross-thread rules are tested
# natively too.
add_library(qel_present_slot_waiter STATIC native_graphics/backend/d3d12/native_present_slot_waiter.cpp)
target_include_directories(qel_present_slot_waiter PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_present_slot_waiter PUBLIC qel_build_flags)

# The swap chain and sharing sources are part of qel_d3d12_backend (they and
# the back-end object call each other); the back end's swap chain owns a
# present-slot waiter.
if(WIN32 AND TARGET qel_d3d12_backend)
  target_link_libraries(qel_d3d12_backend PUBLIC qel_present_slot_waiter)
endif()
