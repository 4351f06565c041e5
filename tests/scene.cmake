qel_add_test(qel_native_scene_tests
  SOURCES
    scene/native_scene_material_tests.cpp
    scene/native_retained_scene_store_tests.cpp
    scene/native_scene_publication_tests.cpp
    scene/native_scene_observation_tests.cpp
    scene/native_scene_recording_tests.cpp
  LIBS qel_native_scene)
target_link_libraries(qel_native_scene_tests PRIVATE qelvane_guest_records)
