#pragma once

// The first step of the models build: from the frame's registry snapshot,
// which entries the models pass draws, at which level of detail, in which
// list (opaque or depth-sorted) and with which depth key, with a count and
// a record for every reason an entry is left out. The depth key reproduces
// the guest's 256 buckets (bucket 0 is never drawn). Pure; the thread that
// builds the models frame.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "native_graphics/passes/native_model_visibility.h"

namespace qel::native {

struct NativeRenderEntry;
struct NativeRenderRegistrySnapshot;

inline constexpr std::uint32_t kNativeModelNoIndex = 0xFFFFFFFFu;

// One model, attachment or instance to draw. An item with `part` and
// `attachment` both kNativeModelNoIndex draws the entry's own model.
struct NativeFullFrameModelGatherItem {
  const NativeRenderEntry* entry = nullptr;
  std::uint32_t lod = 0;
  float distance = 0.0f;
  float viewDepth = 0.0f;
  std::uint16_t key = 0;
  std::uint8_t sorted = 0;
  std::uint32_t part = kNativeModelNoIndex;
  std::uint32_t instance = 0;
  std::uint32_t attachment = kNativeModelNoIndex;
};
static_assert(sizeof(NativeFullFrameModelGatherItem) == 40);

enum class NativeModelDeclineKind : std::uint8_t { Drawn = 0, Declined = 1, BucketZero = 2 };

struct NativeModelDecline {
  NativeModelDeclineKind kind = NativeModelDeclineKind::Declined;
  std::uint32_t guestVtable = 0;
  const char* className = nullptr;
  const char* reason = nullptr;
  float value = 0.0f;
};

struct NativeFullFrameModelGather {
  std::vector<NativeFullFrameModelGatherItem> opaque;
  // Largest key first; equal keys in gathering order.
  std::vector<NativeFullFrameModelGatherItem> sortedItems;
  // Guest bucket order: sort mode 0 entries, then keyed entries by key,
  // largest first.
  std::vector<const NativeRenderEntry*> gathered;
  std::uint64_t entries = 0, hidden = 0, unknownMode = 0;
  std::uint64_t culledDistance = 0, culledSphere = 0, culledBox = 0;
  std::uint64_t noModel = 0, noPose = 0, bucketZero = 0;
  std::uint64_t opaqueCount = 0, sortedCount = 0;
  std::uint64_t instances = 0, noInstanced = 0, otherPass = 0;
  std::uint64_t attachmentItems = 0, noAttachment = 0;
  std::uint64_t gatheredCount = 0, unlisted = 0, interpolated = 0;
  std::vector<NativeModelDecline> declines;
};

// The guest's draw order: object addresses and the count of valid ones.
struct NativeModelDrawOrder {
  std::span<const std::uint32_t> objects;
  std::uint32_t limit = 0;
};

// The depth key's scale and bias, as the guest keeps them.
struct NativeModelKeyDepth {
  float scale = 0.0f;
  float bias = 0.0f;
};

struct NativeModelKey {
  std::uint16_t key = 0;
  bool usable = false;
};

// Sort modes 1 and 2; any other throws "native full-frame model key for an
// unsupported sort mode".
NativeModelKey MakeNativeFullFrameModelKey(std::uint32_t sortMode, float keyScale, float distance,
                                           const NativeModelKeyDepth& depth);
NativeModelKey MakeNativeFullFrameModelKey(const NativeRenderEntry& entry, float distance,
                                           const NativeModelKeyDepth& depth);

NativeFullFrameModelGather GatherNativeFullFrameModels(const NativeRenderRegistrySnapshot& snapshot,
                                                       const NativeModelCullCamera& camera,
                                                       const NativeModelKeyDepth& depth,
                                                       const NativeModelDrawOrder& drawOrder, bool recordDeclines,
                                                       const NativeModelInterpolation& interpolation);

// An entry whose items a gathering kept only because its previous bounds
// are in view: its current verdict, the view position of its previous
// bounds' centre and how many of the gathering's items it has.
struct NativeModelKeptByPreviousBounds {
  const NativeRenderEntry* entry = nullptr;
  NativeModelVisibilityCode current = NativeModelVisibilityCode::Visible;
  std::array<float, 4> previousView{};
  std::uint32_t items = 0;
};

// The entries of `gather`'s two lists that are not visible at their current
// bounds, in list order, each once.
std::vector<NativeModelKeptByPreviousBounds> FindNativeModelsKeptByPreviousBounds(
    const NativeFullFrameModelGather& gather, const NativeModelCullCamera& camera);

// clBrokenObject, the class whose objects the broken-object update touches.
inline constexpr std::uint32_t kGuestBrokenObjectVtable = 0x820077D8;

// The visible broken-object entries the guest's bucket dispatch inserts
// this frame, in table order.
std::vector<const NativeRenderEntry*> CollectNativeFullFrameModelObjects(const NativeRenderRegistrySnapshot& snapshot,
                                                                         const NativeModelCullCamera& camera,
                                                                         const NativeModelKeyDepth& depth);

}  // namespace qel::native
