# The delay-load guard: the decision is portable; the hook and the delay
# import of D3D11CreateDevice belong to the executables that use them.
add_library(qel_delay_load_guard_core STATIC native_graphics/presentation/native_delay_load_guard.cpp)
target_include_directories(qel_delay_load_guard_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_delay_load_guard_core PUBLIC qel_build_flags)

if(WIN32)
  find_program(QEL_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)
  set(QEL_D3D11_DELAY_DEF ${CMAKE_CURRENT_BINARY_DIR}/d3d11_delay.def)
  # Cached so that the function below sees it in the tests' folder too.
  set(QEL_D3D11_DELAY_LIB ${CMAKE_CURRENT_BINARY_DIR}/libd3d11_delay.a CACHE INTERNAL "")
  file(WRITE ${QEL_D3D11_DELAY_DEF} "LIBRARY d3d11.dll\nEXPORTS\nD3D11CreateDevice\n")
  add_custom_command(OUTPUT ${QEL_D3D11_DELAY_LIB}
    COMMAND ${QEL_DLLTOOL} --input-def d3d11_delay.def --output-delaylib libd3d11_delay.a --dllname d3d11.dll
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${QEL_D3D11_DELAY_DEF}
    COMMENT "Delay import of D3D11CreateDevice")
  add_custom_target(qel_d3d11_delay_import DEPENDS ${QEL_D3D11_DELAY_LIB})
  set(QEL_D3D11_DELAY_GUARD_SOURCE ${PROJECT_SOURCE_DIR}/src/native_graphics/presentation/native_delay_load_guard_win.cpp
    CACHE INTERNAL "")

  # qel_use_d3d11_delay_load(<executable>): D3D11CreateDevice comes from the
  # delay import (whole, so the plain import library is never asked for it)
  # and the guard's hook is the executable's notification hook. The hook
  # reads qel_native_scene_backend; the caller links the renderer options.
  function(qel_use_d3d11_delay_load target)
    add_dependencies(${target} qel_d3d11_delay_import)
    target_sources(${target} PRIVATE ${QEL_D3D11_DELAY_GUARD_SOURCE})
    target_link_libraries(${target} PRIVATE qel_delay_load_guard_core
      -Wl,--whole-archive ${QEL_D3D11_DELAY_LIB} -Wl,--no-whole-archive)
  endfunction()

  qel_use_d3d11_delay_load(qelvane)
endif()
