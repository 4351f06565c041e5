#pragma once

// The state the models, sky, effects and transparent passes of one view
// share: the blended models frame, its record count and instance list
// (models pass), the filed effect items and their count (effects pass),
// the map-effect items the sky pass files, their count, and whether the
// view's world lists the map effects before the effect manager. Each pass
// resets its fields first; the transparent pass takes the items. One per
// process, made with the plan's passes; the recording thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "native_graphics/effects/native_effect_collection.h"
#include "native_graphics/effects/native_effect_draw.h"

namespace qel::native {

// A filed map-effect item (bucket above 255), numbered from 0 per view.
struct NativeMapEffectItem {
  std::uint16_t bucket = 0;
  std::uint32_t sequence = 0;
  std::uint32_t object = 0;
  std::uint32_t slot4 = 0;
  std::uint8_t kind = 18;
  // The grass map's draws, recorded by the transparent pass.
  std::vector<NativeEffectDraw> draws;
};
using NativeMapEffectBucket = NativeMapEffectItem;

class NativeFullFrameModelFrame;
struct NativeSceneInstance;

struct NativeFullFrameModelsShared {
  std::shared_ptr<NativeFullFrameModelFrame> transparent_frame;
  std::uint32_t record_count = 0;
  std::shared_ptr<const std::vector<std::shared_ptr<const NativeSceneInstance>>> instance_list;
  std::vector<NativeEffectItem> effect_items;
  std::uint32_t effect_count = 0;
  std::vector<NativeMapEffectItem> map_effect_items;
  std::uint32_t map_effect_count = 0;
  bool map_effects_first = true;
};

}  // namespace qel::native
