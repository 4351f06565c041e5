/*
 * Turns a registry snapshot into the draw lists of the models pass. Entries are put in the guest's
 * draw order, filtered by class, flag, sort mode and visibility, and expanded into items for the
 * own model, the attachments and the instance matrices. Stable sorts by depth key come last, so
 * the first ordering decides ties. CollectNativeFullFrameModelObjects applies the visibility and
 * key tests to one class, while FindNativeModelsKeptByPreviousBounds examines a finished gather.
 * Results hold plain entry pointers, so the owner of the entries must outlive them.
 */
#include "native_graphics/passes/native_model_gather.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/bridge/native_render_entry.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/passes/native_model_stable_sort.h"

namespace qel::native {
namespace {

// The class is drawn by a pass of its own (the sky).
bool DrawnByOtherPass(const NativeGuestClassInfo& info) { return (info.layout[5] & 0xFF) != 0; }

struct OrderedEntry {
  std::uint64_t order = 0;
  const NativeRenderEntry* entry = nullptr;
};

// Kept apart from the draw items because an entry is listed in `gathered` even when it yields no
// item.
struct KeyedEntry {
  std::uint16_t key = 0;
  const NativeRenderEntry* entry = nullptr;
};

// Compares the distance with thresholds stored as raw float bits. The last threshold below the
// distance wins, whatever the earlier ones say, and an equal distance does not pass. Entries
// without a class get level 0.
std::uint32_t LevelOfDetail(const NativeRenderEntry& entry, float distance) {
  if (entry.class_info == nullptr) return 0;
  const std::uint8_t mode = NativeGuestClassLodKind(*entry.class_info);
  const auto& t = entry.lod_words;
  // The result is the index after the last passed threshold, so it can equal t.size(). With
  // thresholds 10 and 20 and the rest out of reach, distance 15 gives 1 and 25 gives 2.
  if (mode == 2) {
    std::uint32_t b = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (std::bit_cast<float>(t[k]) < distance) b = static_cast<std::uint32_t>(k + 1);
    }
    return b;
  }
  // Ignores t[0] and returns the passed index itself: the same thresholds give 0 at distance 15
  // and 1 at 25.
  if (mode == 1) {
    std::uint32_t b = 0;
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (std::bit_cast<float>(t[k]) < distance) b = static_cast<std::uint32_t>(k);
    }
    return b;
  }
  return 0;
}

// Appends records only when recording is on, so callers need no check. They raise the counters
// themselves, which keeps the counts complete with recording off.
class Declines {
 public:
  Declines(NativeFullFrameModelGather& gather, bool record) : gather_(gather), record_(record) {}
  void Add(const NativeRenderEntry& entry, NativeModelDeclineKind kind, const char* reason) {
    if (!record_) return;
    NativeModelDecline decline;
    decline.kind = kind;
    if (entry.class_info != nullptr) {
      decline.guestVtable = entry.class_info->vtable;
      decline.className = entry.class_info->name;
    }
    // Stored as a bare pointer, so the text must outlive the gather; the callers here pass string
    // literals.
    decline.reason = reason;
    gather_.declines.push_back(decline);
  }

 private:
  NativeFullFrameModelGather& gather_;
  bool record_;
};

}  // namespace

// The key's high byte is the bucket, so a key below 256 is unusable. In mode 1, scale -2, bias
// 1000, distance 100 and keyScale 1 give factor 800, key 800 (0x320) and bucket 3.
NativeModelKey MakeNativeFullFrameModelKey(std::uint32_t sortMode, float keyScale, float distance,
                                           const NativeModelKeyDepth& depth) {
  float factor = 0.0f;
  // Computed in double and narrowed to float at the end; separate float steps could round
  // differently and move an entry to another bucket.
  if (sortMode == 1) {
    factor = static_cast<float>(std::fma(static_cast<double>(distance), static_cast<double>(depth.scale),
                                         static_cast<double>(depth.bias)));
  } else if (sortMode == 2) {
    // Distance plays no part here: keyScale 0.5 gives key 32768, and 1.0 gives 65536, which is
    // clamped to 65535.
    factor = 65536.0f;
  } else {
    throw std::runtime_error("native full-frame model key for an unsupported sort mode");
  }
  const float v = keyScale * factor;
  // Written as a negation so that NaN is rejected together with negative values.
  if (!(v >= 0.0f)) return {};
  // The clamp must come before the cast, since converting a float beyond the target's range is
  // undefined.
  const std::uint16_t key = v > 65535.0f ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(v);
  return {key, (key >> 8) != 0};
}

NativeModelKey MakeNativeFullFrameModelKey(const NativeRenderEntry& entry, float distance,
                                           const NativeModelKeyDepth& depth) {
  return MakeNativeFullFrameModelKey(entry.guest_word_52, entry.key_scale, distance, depth);
}

NativeFullFrameModelGather GatherNativeFullFrameModels(const NativeRenderRegistrySnapshot& snapshot,
                                                       const NativeModelCullCamera& camera,
                                                       const NativeModelKeyDepth& depth,
                                                       const NativeModelDrawOrder& drawOrder, bool recordDeclines,
                                                       const NativeModelInterpolation& interpolation) {
  NativeFullFrameModelGather gather;
  Declines declines(gather, recordDeclines);

  // try_emplace keeps the first position when an address is listed twice.
  std::unordered_map<std::uint32_t, std::uint64_t> positions;
  positions.reserve(drawOrder.objects.size());
  for (std::size_t p = 0; p < drawOrder.objects.size(); ++p) positions.try_emplace(drawOrder.objects[p], p);
  const std::uint64_t m = std::min<std::uint64_t>(drawOrder.objects.size(), drawOrder.limit);

  std::vector<OrderedEntry> ordered;
  ordered.reserve(static_cast<std::size_t>(snapshot.entries.size()));
  // Listed entries get odd values and unlisted ones the even value 2 * m, which falls between
  // positions m - 1 and m. With m = 3, position 2 gets 5, an unlisted entry 6 and position 3 gets
  // 7.
  for (const NativeRenderEntryPtr& entry : snapshot.entries) {
    if (entry == nullptr) continue;
    const auto found = positions.find(entry->object);
    if (found != positions.end()) {
      ordered.push_back({2 * found->second + 1, entry.get()});
    } else {
      ordered.push_back({2 * m, entry.get()});
      ++gather.unlisted;
    }
  }
  // Unlisted entries share one value, so stability is what keeps them in snapshot order.
  StableSortNativeModel(ordered, [](const OrderedEntry& a, const OrderedEntry& b) { return a.order < b.order; });

  std::vector<KeyedEntry> keyed;
  for (const OrderedEntry& ordered_entry : ordered) {
    const NativeRenderEntry& entry = *ordered_entry.entry;
    ++gather.entries;
    if (entry.class_info != nullptr && DrawnByOtherPass(*entry.class_info)) {
      ++gather.otherPass;
      continue;
    }
    if (entry.guest_flag_64) {
      ++gather.hidden;
      continue;
    }
    const std::uint32_t mode = entry.guest_word_52;
    // Must precede the key calls below, which throw for modes other than 1 and 2; mode 0 has its
    // own branch.
    if (mode > 2) {
      ++gather.unknownMode;
      declines.Add(entry, NativeModelDeclineKind::Declined, "models_unknown_mode");
      continue;
    }
    const NativeModelVisibility visibility = ClassifyNativeModelEntryWithPrevious(entry, camera, interpolation);
    switch (visibility.code) {
      case NativeModelVisibilityCode::TooFar: ++gather.culledDistance; continue;
      case NativeModelVisibilityCode::OutsideSphere: ++gather.culledSphere; continue;
      case NativeModelVisibilityCode::OutsideBox: ++gather.culledBox; continue;
      default: break;
    }
    const float distance = visibility.distance;
    // Interpolated entries can still become draw items but stay out of `gathered`. The others are
    // listed before the model and pose tests, so an entry with nothing to draw can appear there.
    if (visibility.interpolated != 0) {
      ++gather.interpolated;
    } else if (mode == 0) {
      gather.gathered.push_back(&entry);
    } else {
      const NativeModelKey key = MakeNativeFullFrameModelKey(entry, distance, depth);
      if (key.usable) keyed.push_back({key.key, &entry});
    }

    std::uint32_t lod = LevelOfDetail(entry, distance);
    bool own = false;
    // The size test comes first because the level can lie past the last model.
    if (lod < entry.models.size() && entry.models[lod].instance != 0 && entry.models[lod].layout != nullptr) {
      const NativeModelLayout& layout = *entry.models[lod].layout;
      own = entry.poses != nullptr && entry.poses->size() == layout.boneCount;
      if (!own) {
        ++gather.noPose;
        declines.Add(entry, NativeModelDeclineKind::Declined, "models_no_pose");
      }
    } else {
      ++gather.noModel;
      declines.Add(entry, NativeModelDeclineKind::Declined, "models_no_model");
      // Attachments and instanced parts may still be drawn; their items then carry level 0.
      lod = 0;
    }

    std::uint64_t instance_matrices = 0;
    // Flags share their index with instanced_parts, so the expansion below can reuse it. A usable
    // part with no matrices adds nothing to the total.
    std::vector<bool> usable_parts(entry.instanced_parts.size());
    for (std::size_t p = 0; p < entry.instanced_parts.size(); ++p) {
      const NativeRenderInstancedPart& part = entry.instanced_parts[p];
      usable_parts[p] = part.instance != 0 && part.layout != nullptr && part.layout->instanced == 1 &&
                        part.matrices != nullptr;
      if (usable_parts[p]) {
        instance_matrices += part.matrices->size();
      } else {
        ++gather.noInstanced;
        declines.Add(entry, NativeModelDeclineKind::Declined, "models_no_instanced");
      }
    }
    std::uint64_t usable_attachments = 0;
    std::vector<bool> usable(entry.attachments.size());
    for (std::size_t a = 0; a < entry.attachments.size(); ++a) {
      const NativeRenderAttachment& attachment = entry.attachments[a];
      usable[a] = attachment.instance != 0 && attachment.layout != nullptr && attachment.layout->instanced == 0 &&
                  attachment.poses != nullptr && attachment.poses->size() == attachment.layout->boneCount;
      if (usable[a]) {
        ++usable_attachments;
      } else {
        ++gather.noAttachment;
        declines.Add(entry, NativeModelDeclineKind::Declined, "models_no_attachment");
      }
    }
    // Placed before the key test so that bucketZero counts only entries that had something to
    // draw.
    if (!own && instance_matrices == 0 && usable_attachments == 0) continue;

    NativeFullFrameModelGatherItem item;
    item.entry = &entry;
    item.lod = lod;
    item.distance = distance;
    item.viewDepth = visibility.viewPosition[2];
    std::vector<NativeFullFrameModelGatherItem>* list = &gather.opaque;
    if (mode != 0) {
      const NativeModelKey key = MakeNativeFullFrameModelKey(entry, distance, depth);
      if (!key.usable) {
        ++gather.bucketZero;
        declines.Add(entry, NativeModelDeclineKind::BucketZero, "bucket_zero");
        // Drops the whole entry, attachments and instances included.
        continue;
      }
      item.key = key.key;
      item.sorted = 1;
      list = &gather.sortedItems;
    }
    // The items are copies of one base item with the same key, so the stable sort keeps them
    // together in this sequence. An own model, two attachments and a part with three matrices give
    // six items.
    if (own) list->push_back(item);
    for (std::size_t a = 0; a < usable.size(); ++a) {
      if (!usable[a]) continue;
      NativeFullFrameModelGatherItem attached = item;
      attached.attachment = static_cast<std::uint32_t>(a);
      list->push_back(attached);
      ++gather.attachmentItems;
    }
    for (std::size_t p = 0; p < usable_parts.size(); ++p) {
      if (!usable_parts[p]) continue;
      const std::size_t count = entry.instanced_parts[p].matrices->size();
      for (std::size_t i = 0; i < count; ++i) {
        NativeFullFrameModelGatherItem instance = item;
        instance.part = static_cast<std::uint32_t>(p);
        instance.instance = static_cast<std::uint32_t>(i);
        list->push_back(instance);
        ++gather.instances;
      }
    }
  }

  StableSortNativeModel(gather.sortedItems, [](const NativeFullFrameModelGatherItem& a,
                                               const NativeFullFrameModelGatherItem& b) { return a.key > b.key; });
  StableSortNativeModel(keyed, [](const KeyedEntry& a, const KeyedEntry& b) { return a.key > b.key; });
  // Mode 0 entries are already in the list, so appending here puts the keyed ones after them.
  for (const KeyedEntry& k : keyed) gather.gathered.push_back(k.entry);
  gather.opaqueCount = gather.opaque.size();
  gather.sortedCount = gather.sortedItems.size();
  gather.gatheredCount = gather.gathered.size();
  return gather;
}

// Uses the visibility test without previous bounds, so the result can differ from what the gather
// keeps. The key serves as a yes or no; its value does not affect the order.
std::vector<const NativeRenderEntry*> CollectNativeFullFrameModelObjects(const NativeRenderRegistrySnapshot& snapshot,
                                                                         const NativeModelCullCamera& camera,
                                                                         const NativeModelKeyDepth& depth) {
  std::vector<const NativeRenderEntry*> kept;
  for (const NativeRenderEntryPtr& entry : snapshot.entries) {
    if (entry == nullptr || entry->class_info == nullptr || entry->class_info->vtable != kGuestBrokenObjectVtable) continue;
    const NativeModelVisibility visibility = ClassifyNativeModelEntry(*entry, camera);
    if (visibility.code != NativeModelVisibilityCode::Visible) continue;
    // The mode 0 test must come first, because the key function throws for that mode.
    if (entry->guest_word_52 != 0 && !MakeNativeFullFrameModelKey(*entry, visibility.distance, depth).usable) continue;
    kept.push_back(entry.get());
  }
  return kept;
}

// Classifies the gathered entries again at their current bounds, so `camera` must be the one used
// for the gather if the verdicts are to agree.
std::vector<NativeModelKeptByPreviousBounds> FindNativeModelsKeptByPreviousBounds(
    const NativeFullFrameModelGather& gather, const NativeModelCullCamera& camera) {
  std::vector<NativeModelKeptByPreviousBounds> kept;
  if (gather.interpolated == 0) return kept;
  for (const auto* list : {&gather.opaque, &gather.sortedItems}) {
    for (const NativeFullFrameModelGatherItem& item : *list) {
      if (item.entry == nullptr) continue;
      auto found = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.entry == item.entry; });
      // The first item creates the record with a count of 1 and later ones raise it: an own model
      // with two attachments ends at 3.
      if (found != kept.end()) {
        ++found->items;
        continue;
      }
      const NativeModelCullInput input = ReadNativeModelCullInput(*item.entry);
      const NativeModelVisibility now = ClassifyNativeModelEntry(input, camera);
      if (now.code == NativeModelVisibilityCode::Visible) continue;
      // Only the view position is taken from this result; its verdict is not used.
      const NativeModelVisibility previous = ClassifyNativeModelBounds(input, input.previousBounds, camera);
      kept.push_back({item.entry, now.code, previous.viewPosition, 1});
    }
  }
  return kept;
}

}  // namespace qel::native
