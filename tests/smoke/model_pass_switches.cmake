# The options that draw the render helper's models through the model pass
# without a preset: every native option is the run's own, so that runs
# differ in what their tests change alone. The scene goes onto the output
# as it is (the demo's post effect off), so its pixels are the models' own.
set(MODEL_PASS_SWITCHES --qel_native_renderer=off --qel_demo_post_effect=false
    --qel_native_shader_bridge=true --qel_native_frame_dispatch=true --qel_native_scene_tree=true
    --qel_native_scene_tree_published=true --qel_native_scene_queued=true --qel_native_scene_visibility=true
    --qel_native_scene_sources_owned=true --qel_native_scene_membership_owned=true
    --qel_native_scene_selection_owned=true --qel_native_scene_camera_owned=true
    --qel_native_scene_geometry_owned=true --qel_native_scene_material_owned=true --qel_native_scene_preload=true
    --qel_native_scene_group_order=true --qel_native_model_publication=true)
