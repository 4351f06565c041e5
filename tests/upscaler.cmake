qel_add_test(qel_fsr_math_tests
  SOURCES upscaler/native_fsr_tests.cpp upscaler/native_ffx_formats_tests.cpp
  LIBS qel_fsr_math)

qel_add_test(qel_fidelityfx_tests
  SOURCES upscaler/native_fidelityfx_tests.cpp
  LIBS qel_fidelityfx)

qel_add_test(qel_delay_load_guard_tests
  SOURCES presentation/native_delay_load_guard_tests.cpp
  LIBS qel_delay_load_guard_core)

if(WIN32)
  add_library(qel_test_ffx_without_configure SHARED upscaler/ffx_without_configure.cpp)
  target_link_libraries(qel_test_ffx_without_configure PRIVATE qel_build_flags)
  # Beside the tests, in their working folder: no clone's path compiled in.
  target_compile_definitions(qel_fidelityfx_tests PRIVATE
    QELVANE_FFX_NO_CONFIGURE_DLL="./$<TARGET_FILE_NAME:qel_test_ffx_without_configure>")
  add_dependencies(qel_fidelityfx_tests qel_test_ffx_without_configure)

  # The hook in an executable that delay-loads d3d11.dll, as the program does.
  qel_add_test(qel_delay_load_hook_tests
    SOURCES presentation/native_delay_load_hook_tests.cpp
    LIBS qel_renderer_options)
  qel_use_d3d11_delay_load(qel_delay_load_hook_tests)
endif()

if(WIN32)
  qel_add_test(qel_fsr_upscaler_d3d12_tests
    SOURCES upscaler/native_fsr_upscaler_tests.cpp
    LIBS qel_fsr_upscaler qel_d3d12_backend_entry)
endif()

if(WIN32)
  # The back-end preview's window, thread and routes (a WARP device and one
  # Direct3D 12 device).
  qel_add_test(qel_d3d12_preview_tests
    SOURCES presentation/native_d3d12_preview_tests.cpp presentation/native_preview_window_tests.cpp
    LIBS qel_d3d12_preview qel_d3d12_backend_entry)
endif()

qel_add_test(qel_fsr_scene_resolve_tests
  SOURCES upscaler/native_fsr_scene_resolve_tests.cpp
  LIBS qel_fsr_scene_resolve)

if(WIN32)
  set(_guard_dir ${CMAKE_CURRENT_BINARY_DIR}/smoke/d3d12_with_d3d11_preview)
  add_test(NAME qelvane_refuses_a_d3d11_backend_beside_d3d12
    COMMAND ${CMAKE_COMMAND}
      -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
      -DPROGRAM=$<TARGET_FILE:qelvane>
      -DWORK_DIR=${_guard_dir}
      -DWORK_DIR_WINDOWS=Z:${_guard_dir}
      -DGAME_DIR_WINDOWS=Z:${CMAKE_BINARY_DIR}/game
      -P ${CMAKE_CURRENT_SOURCE_DIR}/smoke/start_d3d12_with_d3d11_preview.cmake)
endif()
