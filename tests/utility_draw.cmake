# The utility draws' native pieces: shader-pair classification, movie
# planes and registers, declaration words and generated index patterns.
# Portable; binding sets reflect through tables.
qel_add_test(qel_utility_draw_tests
  SOURCES hooks/index_patterns_tests.cpp hooks/movie_register_block_tests.cpp hooks/movie_planes_tests.cpp
    hooks/utility_shaders_tests.cpp hooks/draw_device_reads_tests.cpp
    hooks/utility_pair_cache_tests.cpp hooks/xui_batch_audit_tests.cpp
  LIBS qel_utility_draw)
target_link_libraries(qel_utility_draw_tests PRIVATE qelvane_guest_records)
# The draw recorders' shared pure services: the input-layout hash, the UI
# canvas arithmetic and constant layouts over table reflections, the
# Utility declarations and the draw-contract coverage.
qel_add_test(qel_draw_services_tests
  SOURCES materials/native_input_element_hash_tests.cpp materials/native_ui_canvas_math_tests.cpp
    materials/native_ui_draw_layouts_tests.cpp materials/native_draw_contracts_tests.cpp
  LIBS qel_utility_draw)
target_link_libraries(qel_draw_services_tests PRIVATE qelvane_guest_records)
# The utility draw's host forms of its guest routines.
qel_add_test(qel_utility_draw_body_tests
  SOURCES hooks/utility_draw_body_tests.cpp
  LIBS qel_utility_draw_body qelvane_recomp)
# The utility draw override's frame and path order.
qel_add_test(qel_utility_draw_override_tests
  SOURCES hooks/utility_draw_override_tests.cpp hooks/xui_brush_draw_tests.cpp hooks/font_draw_tests.cpp
    hooks/utility_immediate_draws_tests.cpp hooks/draw_contract_report_tests.cpp
    hooks/movie_upload_tests.cpp hooks/movie_draw_tests.cpp hooks/post_diagnostics_tests.cpp
  LIBS qel_utility_draw_override)
# The XUI canvas resolution under native render dimensions, which a process
# keeps once read: an executable of its own.
qel_add_test(qel_xui_canvas_tests
  SOURCES hooks/xui_canvas_tests.cpp
  LIBS qel_utility_draw_override)
