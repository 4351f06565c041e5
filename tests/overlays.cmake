qel_add_test(qel_overlay_figures_tests
  SOURCES overlays/overlay_figures_tests.cpp
  LIBS qel_overlay_figures)

# The program's ImGui overlays, under Wine.
if(WIN32)
  qel_add_test(qel_overlays_tests
    SOURCES overlays/perf_overlay_tests.cpp
    LIBS qel_overlays qel_app_core)
endif()
