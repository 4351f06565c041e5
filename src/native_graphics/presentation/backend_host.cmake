# The diagnostic read-back of a render target as a BMP file: portable.
add_library(qel_backend_readback STATIC native_graphics/presentation/native_backend_readback.cpp)
target_include_directories(qel_backend_readback PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_backend_readback PUBLIC qel_backend_interface qel_build_flags)

if(WIN32)
  # The window host of the Direct3D 12 road.
  add_library(qel_backend_host STATIC
    native_graphics/presentation/native_backend_host.cpp)
  target_include_directories(qel_backend_host PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_backend_host PUBLIC qel_backend_readback qel_presentation
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_renderer_options>" "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_app_core>" kuv_runtime
    comctl32)
  target_link_libraries(qel_backend_host PUBLIC qel_native_bridge "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_input_latency>")

  # The application's presentation step builds the host, the back-end
  # immediate drawer and the Direct3D 12 back end; the bridge's Direct3D
  # entry points register themselves, so they are linked whole.
  target_link_libraries(qel_app PUBLIC qel_backend_host qel_ui_renderers
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_native_bridge_d3d12>")
endif()
