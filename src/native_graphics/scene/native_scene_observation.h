#pragma once

// How retained objects come from the guest: an observed draw of a scene
// source part, the population of a static group's parts at once, and the
// move of a source's objects when its transform changes; forgetting a
// source removes its objects. Every operation expects the bridge mutex
// held (guest thread).

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "native_graphics/scene/native_retained_scene_store.h"

namespace qel::native {

struct NativeSceneGroupPopulation {
  std::uint64_t examined = 0;
  std::uint64_t created = 0;
  std::uint64_t rejected = 0;
};

std::uint64_t ObserveNativeSceneDraw(NativeRetainedSceneStore& store, const NativeSceneSourceRef& source,
                                     std::shared_ptr<NativeRenderBackend> backend, const NativeIndexedMesh& mesh,
                                     std::uint32_t start, std::uint32_t count, std::int32_t base,
                                     NativeSceneMaterialRecord& record);
// One retained draw per mesh range, shared through weak references.
std::shared_ptr<const NativeRetainedDraw> CreateNativeRetainedDraw(NativeRetainedSceneStore& store,
                                                                   std::shared_ptr<NativeRenderBackend> backend,
                                                                   const NativeIndexedMesh& mesh, std::uint32_t start,
                                                                   std::uint32_t count, std::int32_t base);
// The record's material is replaced by the interned one.
std::uint64_t ResolveObservedSceneAssets(NativeRetainedSceneStore& store, const NativeSceneSourceRef& source,
                                         std::shared_ptr<const NativeRetainedDraw> geometry,
                                         NativeSceneMaterialRecord& record);

using NativeScenePartFilter = std::function<bool(const NativeScenePopulationPart&)>;
NativeSceneGroupPopulation PopulateNativeSceneGroup(NativeRetainedSceneStore& store,
                                                    const NativeSceneGroupTable& sources, std::uint32_t group,
                                                    const std::shared_ptr<const NativeRetainedDraw>& geometry,
                                                    NativeSceneMaterialRecord& record,
                                                    const NativeScenePartFilter& accept);

// `world` is 16 big-endian floats, row-major. Returns the objects moved.
std::uint64_t UpdateNativeSceneSourceWorlds(NativeRetainedSceneStore& store, std::uint32_t source,
                                            std::uint64_t owner_serial, std::span<const std::uint8_t, 64> world);
void ForgetNativeSceneSource(NativeRetainedSceneStore& store, std::uint32_t source);

// The world as the material's single vertex-stage world binding wants it,
// or empty when the material has no such binding.
std::optional<NativeSceneMatrix> ReadNativeSceneSourceWorld(const NativeSceneMaterial& material,
                                                            std::span<const std::uint8_t, 64> world);

}  // namespace qel::native
