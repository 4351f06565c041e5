# Pure services shared by the draw recorders: the input-layout hash, guest
# rectangle scaling, the UI canvas arithmetic and the draw-contract
# coverage. Portable. (The UI constant layouts and Utility declarations go
# with the utility draw's library, beside the binding sets and meshes.)
add_library(qel_draw_services STATIC
  native_graphics/materials/native_input_element_hash.cpp
  native_graphics/materials/native_guest_rect_scale.cpp
  native_graphics/materials/native_ui_canvas_math.cpp
  native_graphics/materials/native_draw_contracts.cpp)
target_include_directories(qel_draw_services PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_draw_services PUBLIC qel_backend_interface kuv_core qel_build_flags)
