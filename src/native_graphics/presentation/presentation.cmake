# The presentation frame queue, the display layout and gamma lookup, the
# display trace writer and the renderer-stopped report: portable, so they
# are tested natively too.
add_library(qel_presentation_core STATIC
  native_graphics/presentation/native_presentation_queue.cpp
  native_graphics/presentation/native_display_layout.cpp
  native_graphics/presentation/native_display_trace.cpp
  native_graphics/presentation/native_renderer_stop.cpp)
target_include_directories(qel_presentation_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_presentation_core PUBLIC qel_backend_interface qel_build_flags)

if(WIN32)
  # The window compositor (its shaders go through D3DCompile) and the
  # display trace's clocks.
  add_library(qel_presentation STATIC
    native_graphics/presentation/native_window_compositor.cpp
    native_graphics/presentation/native_display_trace_win.cpp)
  target_include_directories(qel_presentation PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_presentation PUBLIC qel_presentation_core d3dcompiler)
endif()

# The FidelityFX library loader and the FSR message and status stores. The
# library itself is only ever opened on Windows.
if(WIN32)
  set(QEL_FIDELITYFX_MODULE native_graphics/presentation/native_fidelityfx_module_win.cpp)
else()
  set(QEL_FIDELITYFX_MODULE native_graphics/presentation/native_fidelityfx_module_posix.cpp)
endif()
add_library(qel_fidelityfx STATIC
  native_graphics/presentation/native_fidelityfx.cpp
  ${QEL_FIDELITYFX_MODULE})
target_include_directories(qel_fidelityfx PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_fidelityfx PUBLIC qel_cache qel_build_flags)
