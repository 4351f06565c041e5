# The Direct3D 11 road's window side: the host surface that paints the
# published frame with the overlay, its flip-model presenter, and the shared
# surface with the fit blit for a separate presenting back end. Windows only.
if(WIN32)
  add_library(qel_host_surface STATIC
    native_graphics/presentation/native_d3d11_presenter.cpp
    native_graphics/presentation/native_host_surface.cpp
    native_graphics/presentation/native_host_surface_capture.cpp
    native_graphics/presentation/native_shared_d3d11_surface.cpp)
  target_include_directories(qel_host_surface PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_host_surface PUBLIC
    qel_d3d11_handoff qel_d3d11_backend qel_presentation_core qel_backend_readback qel_native_bridge
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_input_latency>"
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_renderer_options>" "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_app_core>"
    qel_build_flags d3d11 dxgi d3dcompiler dxguid comctl32)
endif()

if(WIN32)
  # The application's Direct3D 11 road: the host surface and the immediate
  # drawer on the frame hand-off's device.
  target_link_libraries(qel_app PUBLIC qel_host_surface qel_d3d11_ui)
endif()

if(WIN32)
  # The two developer windows: the back-end preview (its own back end,
  # thread and window) and the Direct3D 11 preview window.
  add_library(qel_d3d12_preview STATIC
    native_graphics/presentation/native_d3d12_preview.cpp
    native_graphics/presentation/native_preview_window.cpp)
  target_include_directories(qel_d3d12_preview PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_d3d12_preview PUBLIC qel_host_surface qel_presentation qel_d3d11_handoff
    qel_backend_interface kuv_core qel_build_flags d3d11)
endif()
