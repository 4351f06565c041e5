#pragma once

// The demo's own mesh (demo_mesh_draw.cpp).

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::demo {

// The mesh's model buffers from the demo's mesh record; at start, after the
// record's vertices are in place.
void StartDemoMesh(PPCContext& ctx, std::uint8_t* base);

// Binds the mesh's buffers on stream 0 and as the index buffer, with
// `declaration`, through the device's setters (returning to
// `return_address` and the next two words).
void BindDemoMesh(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t declaration,
                  std::uint32_t return_address);

// The indexed draw of the mesh's indices as `primitive`.
void DrawDemoMesh(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t primitive,
                  std::uint32_t return_address);

// Copies `bytes` from `source` into the mesh's vertex buffer through the
// buffers' copy routine; nothing before the mesh's first draw.
void RewriteDemoMeshVertices(PPCContext& ctx, std::uint8_t* base, std::uint32_t source, std::uint32_t bytes,
                             std::uint32_t return_address);

}  // namespace qel::demo
