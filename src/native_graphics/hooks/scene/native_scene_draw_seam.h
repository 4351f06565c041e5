#pragma once

// The retained scene's draw seam until the indexed-draw hooks, the material
// capture and the full-frame passes exist: a guest mesh draw of a scene
// source part is taken from a mesh cache, given a material built from an
// embedded lit, textured shader pair and observed into the retained store;
// once per frame the store is published and the publication's snapshot is
// recorded over the output in the camera the guest's scene begin published
// for those draws.

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "native_graphics/scene/native_scene_recording.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {

struct Bridge;
struct NativeRetainedSceneStore;

inline constexpr std::uint32_t kNativeSceneTextureSize = 64;

// 0xRRGGBBAA of the box texture's texel: a checker of 8-texel squares.
std::uint32_t NativeSceneTextureTexel(std::uint32_t x, std::uint32_t y);

// The lit, textured material for `mesh` on `backend`: the pipelines (with
// an instanced variant reading the world from input slot 15), the texture
// and a point sampler are made once per back end. Bridge mutex held.
NativeSceneMaterialRef MakeNativeLitTexturedMaterialLocked(const std::shared_ptr<NativeRenderBackend>& backend,
                                                           const NativeIndexedMesh& mesh);
// The shader the scene's meshes are laid out for.
NativeMeshShader NativeLitTexturedMeshShaderLocked();

// The view of a published camera (its three matrices, the view-projection
// engaged) over a whole output of `width` x `height`.
NativeSceneView NativeScenePublishedView(const NativeScenePassCamera& camera, std::uint32_t width,
                                         std::uint32_t height);

// The colour target the scene's pipelines and depth target are made for
// (RGBA8, one sample, until set).
struct NativeSceneColourFormat {
  std::uint32_t format = 28;
  std::uint32_t samples = 1;
  bool operator==(const NativeSceneColourFormat&) const = default;
};
// Materials made after a change take pipelines of the new format. Bridge
// mutex held.
void SetNativeSceneColourFormatLocked(const NativeSceneColourFormat& colour);

// Records `snapshot` over `output` with a depth target of its own. Bridge
// mutex held, between the scene frame's begin and its submission.
NativeSceneRecordResult RecordNativeSceneViewLocked(NativeRenderBackend& backend, NativeBackendRenderTarget& output,
                                                    const NativeSceneSnapshot& snapshot, const NativeSceneView& view);

// The objects of `snapshot` the seam's own observations made (`observed`,
// object keys), in the snapshot's order: an object another road made, such
// as a scene queue group's populated part, is that road's to draw (the
// queue's batch). The frame's recording draws only these.
NativeSceneSnapshot SeamDrawnSnapshot(const NativeSceneSnapshot& snapshot,
                                      const std::unordered_set<std::uint64_t>& observed);

// Drops the pipelines' users, texture, sampler and depth target. Bridge mutex held.
void ReleaseNativeLitTexturedSceneLocked();

// The bridge's retained store, made on first use. Bridge mutex held.
NativeRetainedSceneStore& RetainedSceneLocked(Bridge& bridge);

// The seam is on with native membership and native sources (their options
// or the preset's gates).
bool NativeSceneDrawSeamEnabled();

// The guest's draw of instance `index` of the instance table at `table`
// with the mesh record at `record`: observed as that source part, in the
// camera the calling thread's scene begin published (none: "native scene
// draw has no camera"). Guest thread; takes the bridge mutex; throws on
// unusable guest records.
std::uint64_t ObserveNativeSceneMeshDraw(const std::uint8_t* base, std::uint32_t record, std::uint32_t table,
                                         std::uint32_t index);

// Publishes the store for `tick` and records the seam's part of the
// snapshot (SeamDrawnSnapshot) over `output` in the camera of the latest
// observation (what it recorded into `recorded` when given); false when
// the store has nothing to publish. Bridge mutex held, inside the scene
// frame.
bool PublishAndRecordNativeSceneLocked(Bridge& bridge, NativeBackendRenderTarget& output, std::uint64_t tick,
                                       NativeSceneRecordResult* recorded = nullptr);

// Empties the store (its objects keep back-end resources alive). Bridge mutex held.
void ReleaseRetainedSceneLocked(Bridge& bridge);

}  // namespace qel::native
