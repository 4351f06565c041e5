#pragma once

// The registered models' geometry: the tree's model, the render list's box
// (the broken object's and the dummy's) and the strip's live resource get
// the box's vertices and indices in buffer objects of their first batch
// (+4 vertex, +84 index) through the title's buffer constructors, and the
// box's declaration, as the engine loads a model's buffers with it. Made
// once with the scene queues' buffers (before the pool's wrap point), the
// strip's again on each rebuild. Big-endian, written through GuestPoker.

#include <array>
#include <cstdint>

#include "guest_records_model_instances.h"
#include "guest_records_render_list.h"
#include "guest_records_render_registry.h"
#include "guest_records_scene_draw.h"

namespace qel::demo {

// State: the number of buffer pairs built.
inline constexpr std::uint32_t kDemoRegistryModelBuffersState = 0x82087000;

// Storages built at start-up.
inline constexpr std::array<std::uint32_t, 3> kDemoRegistryModelStorages = {
    kDemoRenderModelStorage, kDemoRenderListModel, kDemoStripResources[0]};

// The first batch of a model laid out by WriteRenderModel with one mesh.
inline std::uint32_t DemoRegistryModelBatch(std::uint32_t storage) {
  return (storage + 0x200 + kModelMeshSize + 3) & ~3u;
}

// The model's declaration node names the box's declaration.
inline void UseDemoBoxDeclaration(const GuestPoker& poker, std::uint32_t storage) {
  poker.U32(storage + 0x80 + 28, kDemoBoxDeclarationAddress);
}

}  // namespace qel::demo
