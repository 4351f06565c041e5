#pragma once

// The geometry preload's meshes in the program: built on the scene back end
// with the retained scene's mesh shader, kept in the bridge's indexed mesh
// cache, their draws in the bridge's retained scene store.

namespace qel::native {

// Start-up, once the between-frame step is installed.
void ConnectStaticGeometryMeshes();

}  // namespace qel::native
