# The switches under which the demo's scene queues draw their published
# static groups natively: the static world walked in the frame dispatch,
# the groups' geometry and materials owned, preloaded and handed off late,
# and the material activation native.
set(QUEUE_GROUP_SWITCHES
    --qel_native_shader_bridge=true --qel_native_render_registry=true --qel_native_frame_dispatch=true
    --qel_native_scene_static_walk=true --qel_native_scene_tree_published=true
    --qel_native_scene_group_order=true --qel_native_scene_visibility=true --qel_native_scene_tree=true
    --qel_native_bucket_dispatch=true --qel_native_static_world_pass=true --qel_native_scene_queued=true
    --qel_native_scene_geometry_owned=true --qel_native_scene_selection_owned=true
    --qel_native_scene_camera_owned=true --qel_native_scene_material_owned=true --qel_native_scene_preload=true
    --qel_native_scene_geometry_deferred=true --qel_native_scene_activation_owned=true
    --qel_native_scene_material_deferred=true --qel_native_scene_membership_owned=true
    --qel_native_scene_sources_owned=true --qel_native_material_activation=true)
