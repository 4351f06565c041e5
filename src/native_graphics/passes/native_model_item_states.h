#pragma once

// What the models build keeps per drawn item from frame to frame: the
// item's draws (one per batch, draw and slot of its layout) with their
// program and geometry, the memos those came from, and the maintenance
// that bounds them. The thread that builds the models frame; no lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "native_graphics/passes/native_model_gather.h"
#include "native_graphics/passes/native_model_object_constants.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/world/native_model_layout.h"
#include "native_graphics/world/native_model_palette.h"

namespace qel::native {

struct NativeSceneGroupMaterial;
struct NativeSceneInstance;

using NativeModelProgramPtr = std::shared_ptr<const NativeSceneGroupMaterial>;
using NativeModelGeometryPtr = std::shared_ptr<const NativeRetainedDraw>;

struct NativeModelDraw {
  std::uint32_t batch = 0;
  std::uint32_t draw = 0;
  std::uint32_t slot = 0;
  std::uint32_t slotPosition = 0;
  std::uint32_t drawWord = 0;
  std::pair<NativeModelProgramPtr, NativeModelGeometryPtr> sources;
  // The row object the instance was made from (compared by identity).
  std::shared_ptr<const void> material;
  std::shared_ptr<const NativeSceneInstance> instance;
  std::vector<NativeNamedConstant> constants;
  // The object material the instance took, or null.
  std::shared_ptr<const void> objectMaterial;
};

struct NativeFullFrameModelItemState {
  std::shared_ptr<const NativeModelLayout> layout;
  // The pose the posed values were made from and the earlier one blended
  // with it (null without interpolation).
  NativePoseListPtr pose;
  NativePoseListPtr previousPose;
  float fraction = 1.0f;
  std::uint32_t instanceIndex = 0;
  std::uint64_t sourceGeneration = UINT64_MAX;
  std::uint8_t complete = 0;
  std::uint32_t paletteCapacity = 0;
  std::uint8_t recorded = 0;
  std::vector<NativeModelDraw> draws;
  // Posed values: guest-order batch worlds, the bone palette (twelve
  // host-order words a bone).
  std::vector<NativeGuestWorldMatrix> worlds;
  std::vector<std::uint32_t> palette;
  std::uint32_t paletteCount = 0;
  std::uint8_t skinned = 0;
  std::uint64_t lastBuild = 0;
  std::uint64_t lastFrame = 0;
  // The values of the last frame before this one, for motion vectors.
  std::vector<NativeGuestWorldMatrix> previousWorlds;
  std::vector<std::uint32_t> previousPalette;
  std::uint32_t previousPaletteCount = 0;
  std::uint8_t previousSkinned = 0;
  std::uint64_t previousFrame = 0;
  std::uint64_t recordFrame = 0;
  // The frame of the current posed values; 0 when not valid.
  std::uint64_t validFrame = 0;
};

struct NativeModelItemKey {
  std::uint32_t selector = 0;
  std::int32_t kind = 0;
  std::uint64_t identity = 0;
  std::uint32_t object = 0;
  bool operator==(const NativeModelItemKey&) const = default;
};

struct NativeModelItemKeyHash {
  std::size_t operator()(const NativeModelItemKey& key) const noexcept;
};

struct NativeModelDrawSource {
  NativeModelProgramPtr program;
  NativeModelGeometryPtr geometry;
  std::uint64_t generation = 0;
  std::uint64_t lastUse = 0;
};

// The resolving counters of one build.
struct NativeModelResolveCounters {
  std::uint64_t items = 0, missingPrograms = 0, missingGeometry = 0, failed = 0;
  std::uint64_t sourceHitsDelta = 0, sourceMissesDelta = 0, programFetches = 0, geometryFetches = 0, sourced = 0;
};

// The providers the build resolves draws through; either may be empty.
struct NativeModelDrawProviders {
  std::function<NativeModelProgramPtr(std::uint32_t slot)> program;
  std::function<NativeModelGeometryPtr(const NativeModelBatchLayout&, std::uint32_t slot)> geometry;
  std::function<std::uint64_t()> generation;
  // Told of every draw whose sources are reused; empty unless audited.
  std::function<void(const NativeModelBatchLayout&, std::uint32_t slot,
                     const std::pair<NativeModelProgramPtr, NativeModelGeometryPtr>&)>
      audit;
};

struct NativeModelBuildState {
  static constexpr std::size_t kDrawSourceCap = 16385;
  static constexpr std::size_t kItemStateCap = 16384;

  std::uint64_t buildCount = 0;
  std::uint64_t frameIndex = 0;
  std::uint64_t sourceHits = 0, sourceMisses = 0;
  std::map<std::tuple<std::uint32_t, std::uint32_t, const NativeModelLayout*>, NativeModelDrawSource> drawSources;
  std::uint64_t drawSourceClock = 0;
  std::unordered_map<NativeModelItemKey, NativeFullFrameModelItemState, NativeModelItemKeyHash> itemStates;
  std::uint64_t maintenanceCount = 0;
  std::uint64_t sourceGeneration = UINT64_MAX;
  std::unordered_map<std::uint32_t, NativeModelProgramPtr> programMemo;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::pair<NativeModelBatchLayout, NativeModelGeometryPtr>>>
      geometryMemo;
  std::vector<NativeRenderObjectConstant> baseConstants, frameConstants, runningConstants;
  std::vector<std::string> constantNames;
  std::uint64_t constantNameCount = 1;

  // Once per frame at the first view (and at the very first build).
  void Maintain(std::uint32_t viewIndex);
  void ClearForReuseOff();
};

// A resolved item list: one state per item, null where it is not drawn.
// Each item is contained: a throw drops that item with "models_failed".
std::vector<NativeFullFrameModelItemState*> ResolveNativeModelItems(
    NativeModelBuildState& state, std::span<const NativeFullFrameModelGatherItem> items,
    const NativeModelDrawProviders& providers, std::uint64_t generation, bool reuse, bool recordDeclines,
    NativeModelResolveCounters& counters, std::vector<NativeModelDecline>& declines,
    std::vector<std::shared_ptr<NativeFullFrameModelItemState>>& temporaries);

// The generation the build resolves under: UINT64_MAX (no reuse) without a
// callable or with reuse off; the memos are cleared when it changes.
std::uint64_t AdvanceNativeModelSourceGeneration(NativeModelBuildState& state, const NativeModelDrawProviders& providers,
                                                 bool reuseOff);

// The pass object constants the view starts from, made per object.
NativeModelObjectConstants BuildNativeModelViewConstants(NativeModelBuildState& state,
                                                         std::span<const NativeRenderEntry* const> gathered,
                                                         std::uint32_t viewIndex, std::uint8_t constantsMode);

}  // namespace qel::native
