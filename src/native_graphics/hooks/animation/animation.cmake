# The skeletal animation overrides: options and per-thread state, the
# shared audit, the 4x4 multiply, the hierarchy propagation and the slot
# evaluation in its scalar and batched modes. Portable.
add_library(qel_skeletal_hooks STATIC
  native_graphics/hooks/animation/skeletal_options.cpp
  native_graphics/hooks/animation/skeletal_thread_state.cpp
  native_graphics/hooks/animation/skeletal_audit.cpp
  native_graphics/hooks/animation/skeletal_multiply.cpp
  native_graphics/hooks/animation/skeletal_propagation.cpp
  native_graphics/hooks/animation/skeletal_evaluation.cpp
  native_graphics/hooks/animation/skeletal_batched_evaluation.cpp
  native_graphics/hooks/animation/skeletal_evaluation_audit.cpp
  native_graphics/hooks/animation/skeletal_update.cpp)
target_include_directories(qel_skeletal_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
# qel_native_hook_timings comes from the renderer options, linked whole by
# the application (and by the tests).
target_link_libraries(qel_skeletal_hooks PUBLIC qel_skeletal_math qel_hooks kuv_core qel_build_flags)
# The guest's rounding mode is the one in force: no folding that assumes
# rounding to nearest.
target_compile_options(qel_skeletal_hooks PRIVATE -frounding-math)
# The options register themselves: nothing may be dropped at link time.
if(WIN32)
  target_link_libraries(qel_app PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_skeletal_hooks>")
endif()
