/*
 * Keeps draw state per item across frames, so unchanged items skip the row and source lookups.
 * ResolveNativeModelItems finds or creates the state of a gathered item, rebuilds its draws when
 * the layout differs and lets ResolveSources fill in programs and geometry through the memos in
 * NativeModelBuildState. AdvanceNativeModelSourceGeneration must run before it, because two of
 * those memos carry no generation of their own. Maintain ages out old entries, and
 * BuildNativeModelViewConstants separately carries object constants from view to view.
 */
#include "native_graphics/passes/native_model_item_states.h"

#include <algorithm>
#include <exception>

#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/bridge/native_render_entry.h"
#include "native_graphics/passes/native_model_draw_rows.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {
namespace {

// Odd, so multiplying by it modulo 2^64 maps different inputs to different results.
constexpr std::uint64_t kMix = 0xFF51AFD7ED558CCDull;

void Decline(std::vector<NativeModelDecline>& declines, bool record, const NativeRenderEntry& entry,
             const char* reason) {
  if (!record) return;
  NativeModelDecline decline;
  decline.kind = NativeModelDeclineKind::Declined;
  if (entry.class_info != nullptr) {
    decline.guestVtable = entry.class_info->vtable;
    decline.className = entry.class_info->name;
  }
  decline.reason = reason;
  declines.push_back(decline);
}

// The state's draws: one per row of its item, in expansion order.
void TakeRows(NativeFullFrameModelItemState& state, const NativeFullFrameModelGatherItem& item) {
  state.draws.clear();
  if (state.layout == nullptr) return;
  for (const NativeModelRow& row : BuildNativeModelRows(std::span(&item, 1), false, nullptr)) {
    NativeModelDraw& draw = state.draws.emplace_back();
    draw.batch = row.batch;
    draw.draw = row.draw;
    draw.slot = row.slot;
    draw.slotPosition = row.slotPosition;
    draw.drawWord = state.layout->batches[row.batch].draws[row.draw].sortWord;
  }
}

// The selector and kind tell an entry's items apart in the state key. Kind is the part index for
// an instance, -2 for an attachment and -1 for the own model.
struct ItemModel {
  std::shared_ptr<const NativeModelLayout> layout;
  std::uint32_t selector = 0;
  std::int32_t kind = -1;
};

// Matrix 5 of part 2 gives selector 5 and kind 2; the own model at level 1 gives selector 1 and
// kind -1. A bad index makes at() throw, which ResolveNativeModelItems counts as a failure.
ItemModel ModelOf(const NativeFullFrameModelGatherItem& item) {
  const NativeRenderEntry& entry = *item.entry;
  if (item.part != kNativeModelNoIndex) {
    return {entry.instanced_parts.at(item.part).layout, item.instance, static_cast<std::int32_t>(item.part)};
  }
  if (item.attachment != kNativeModelNoIndex) {
    const NativeRenderAttachment& attachment = entry.attachments.at(item.attachment);
    // The selector is the attachment's instance, not its index, so two attachments of an entry
    // with the same instance share a key.
    return {attachment.layout, attachment.instance, -2};
  }
  return {entry.models.at(item.lod).layout, item.lod, -1};
}

// Tries drawSources, then the program and geometry memos, then the providers. It stops at the
// first draw without a program or geometry, so a call adds at most one missing count.
void ResolveSources(NativeModelBuildState& state, NativeFullFrameModelItemState& item,
                    const NativeRenderEntry& entry, const NativeModelDrawProviders& providers,
                    std::uint64_t generation, bool reuse, bool recordDeclines, NativeModelResolveCounters& counters,
                    std::vector<NativeModelDecline>& declines) {
  ++counters.sourced;
  bool complete = true;
  for (NativeModelDraw& draw : item.draws) {
    const NativeModelBatchLayout& description = item.layout->batches.at(draw.batch).draws.at(draw.draw);
    const auto key = std::make_tuple(draw.slot, draw.drawWord, item.layout.get());
    NativeModelProgramPtr program;
    NativeModelGeometryPtr geometry;
    const auto memo = reuse ? state.drawSources.find(key) : state.drawSources.end();
    // An entry from another generation counts as a miss and is replaced or erased below.
    if (memo != state.drawSources.end() && memo->second.generation == generation) {
      program = memo->second.program;
      geometry = memo->second.geometry;
      memo->second.lastUse = state.drawSourceClock;
      ++state.sourceHits;
    } else {
      if (providers.program) {
        const auto found = reuse ? state.programMemo.find(draw.slot) : state.programMemo.end();
        if (found != state.programMemo.end()) {
          program = found->second;
        } else {
          program = providers.program(draw.slot);
          ++counters.programFetches;
          // Only usable programs are remembered, so a missing one is requested again.
          if (reuse && program != nullptr && program->program != nullptr) state.programMemo[draw.slot] = program;
        }
      }
      if (program != nullptr && program->program != nullptr) {
        auto& list = state.geometryMemo[{draw.slot, draw.drawWord}];
        if (reuse) {
          // Slot and sort word alone do not settle the geometry, so the full description is
          // compared. Layouts with equal descriptions can share one geometry.
          for (const auto& [stored, stored_geometry] : list) {
            if (stored == description) {
              geometry = stored_geometry;
              break;
            }
          }
        }
        if (geometry == nullptr && providers.geometry) {
          geometry = providers.geometry(description, draw.slot);
          ++counters.geometryFetches;
          if (reuse && geometry != nullptr) list.emplace_back(description, geometry);
        }
      }
      ++state.sourceMisses;
      if (reuse && program != nullptr && program->program != nullptr && geometry != nullptr) {
        state.drawSources[key] = {program, geometry, generation, state.drawSourceClock};
      } else {
        state.drawSources.erase(key);
      }
    }
    if (program == nullptr || program->program == nullptr) {
      ++counters.missingPrograms;
      Decline(declines, recordDeclines, entry, "models_missing_program");
      complete = false;
      break;
    }
    if (geometry == nullptr) {
      ++counters.missingGeometry;
      Decline(declines, recordDeclines, entry, "models_missing_geometry");
      complete = false;
      break;
    }
    // Material and instance were made for the old pair of sources. They survive a new generation
    // if the lookups return the same pointers.
    if (draw.sources.first != program || draw.sources.second != geometry) {
      draw.material.reset();
      draw.instance.reset();
      draw.sources = {program, geometry};
    }
  }
  item.complete = complete ? 1 : 0;
  item.sourceGeneration = generation;
}

}  // namespace

std::size_t NativeModelItemKeyHash::operator()(const NativeModelItemKey& key) const noexcept {
  // The unsigned 32-bit cast stops a negative kind from sign-extending: -1 becomes
  // 0x0000FFFFFFFF0000 after the shift.
  const std::uint64_t a = (std::uint64_t{static_cast<std::uint32_t>(key.kind)} << 16) ^ (std::uint64_t{key.object} << 32);
  const std::uint64_t x = ((key.identity >> 33) ^ key.identity) * kMix ^ ((a >> 33) ^ a ^ key.selector) * kMix;
  return static_cast<std::size_t>(x ^ (x >> 33));
}

void NativeModelBuildState::Maintain(std::uint32_t viewIndex) {
  // Later views return here, so the counters advance once per frame after the first one.
  if (viewIndex != 0 && frameIndex != 0) return;
  if (drawSources.size() >= kDrawSourceCap) {
    drawSources.clear();
  } else if ((++drawSourceClock & 0xFF) == 0) {
    // Runs every 256 ticks: at clock 512 an entry last used at 255 goes and one used at 256 stays.
    // Draws keep their own copy of the sources.
    std::erase_if(drawSources, [this](const auto& e) { return drawSourceClock - e.second.lastUse >= 257; });
  }
  ++maintenanceCount;
  if (frameIndex % 64 == 0) {
    // At frame 128, states last used at frame 63 go and those of frame 64 stay. Pointers returned
    // by ResolveNativeModelItems must not be held across this.
    std::erase_if(itemStates, [this](const auto& e) { return frameIndex - e.second.lastFrame >= 65; });
  }
  ++frameIndex;
}

void NativeModelBuildState::ClearForReuseOff() {
  itemStates.clear();
  drawSources.clear();
  programMemo.clear();
  geometryMemo.clear();
  sourceGeneration = UINT64_MAX;
}

// UINT64_MAX stands for "no generation" and empties both memos on each call. drawSources is left
// alone, as its entries store a generation that ResolveSources compares.
std::uint64_t AdvanceNativeModelSourceGeneration(NativeModelBuildState& state, const NativeModelDrawProviders& providers,
                                                 bool reuseOff) {
  const std::uint64_t g = providers.generation && !reuseOff ? providers.generation() : UINT64_MAX;
  if (g == UINT64_MAX || g != state.sourceGeneration) {
    state.programMemo.clear();
    state.geometryMemo.clear();
  }
  state.sourceGeneration = g;
  return g;
}

// Views must be built in order from 0, since a later view starts from the constants the previous
// one left. In mode 1 the base follows the latest view, so the next frame continues from there; in
// mode 2 this function leaves the base unchanged.
NativeModelObjectConstants BuildNativeModelViewConstants(NativeModelBuildState& state,
                                                         std::span<const NativeRenderEntry* const> gathered,
                                                         std::uint32_t viewIndex, std::uint8_t constantsMode) {
  const std::vector<NativeRenderObjectConstant>* start = &state.frameConstants;
  if (viewIndex != 0) {
    start = &state.runningConstants;
  } else if (constantsMode != 0) {
    state.frameConstants = state.baseConstants;
    start = constantsMode % 2 == 1 ? &state.baseConstants : &state.frameConstants;
  }
  NativeModelObjectConstants constants = BuildNativeModelObjectConstants(gathered, *start);
  // Assigned after the build because `start` may point at runningConstants.
  state.runningConstants = constants.running;
  if (constantsMode == 1) state.baseConstants = constants.running;
  for (const NativeRenderObjectConstant& c : constants.running) {
    if (std::find(state.constantNames.begin(), state.constantNames.end(), c.name) == state.constantNames.end()) {
      state.constantNames.push_back(c.name);
      ++state.constantNameCount;
    }
  }
  return constants;
}

// The result runs parallel to `items`, with null where an item failed or is incomplete. The caller
// must change buildCount between builds, or states of the last build look taken. `temporaries`
// must live as long as the returned pointers.
std::vector<NativeFullFrameModelItemState*> ResolveNativeModelItems(
    NativeModelBuildState& state, std::span<const NativeFullFrameModelGatherItem> items,
    const NativeModelDrawProviders& providers, std::uint64_t generation, bool reuse, bool recordDeclines,
    NativeModelResolveCounters& counters, std::vector<NativeModelDecline>& declines,
    std::vector<std::shared_ptr<NativeFullFrameModelItemState>>& temporaries) {
  std::vector<NativeFullFrameModelItemState*> resolved(items.size(), nullptr);
  for (std::size_t i = 0; i < items.size(); ++i) {
    ++counters.items;
    const NativeRenderEntry& entry = *items[i].entry;
    NativeFullFrameModelItemState* item = nullptr;
    try {
      const ItemModel model = ModelOf(items[i]);
      const NativeModelItemKey key{model.selector, model.kind, entry.serial, entry.object};
      item = &state.itemStates[key];
      if (item->lastBuild == state.buildCount) {
        // Another item of this build holds the key.
        item = temporaries.emplace_back(std::make_shared<NativeFullFrameModelItemState>()).get();
      }
      item->lastBuild = state.buildCount;
      item->lastFrame = state.frameIndex;
      // A fresh state has a null layout, so it takes this path too once the model has one. The
      // reset wipes the build and frame stamps, hence they are set again.
      if (item->layout != model.layout) {
        *item = NativeFullFrameModelItemState{};
        item->layout = model.layout;
        item->lastBuild = state.buildCount;
        item->lastFrame = state.frameIndex;
        item->instanceIndex = items[i].part != kNativeModelNoIndex ? items[i].instance : 0;
        TakeRows(*item, items[i]);
      }
      // Incomplete items are retried even within the same generation, so a program that arrives
      // late is picked up.
      if (item->complete == 0 || !reuse || item->sourceGeneration != generation) {
        ResolveSources(state, *item, entry, providers, generation, reuse, recordDeclines, counters, declines);
      } else if (providers.audit) {
        for (const NativeModelDraw& draw : item->draws) {
          providers.audit(item->layout->batches.at(draw.batch).draws.at(draw.draw), draw.slot, draw.sources);
        }
      }
      if (item->complete != 0) resolved[i] = item;
    } catch (const std::exception&) {
      // One failing item does not stop the others. Clearing `complete` makes the next build
      // resolve its sources again.
      ++counters.failed;
      if (item != nullptr) item->complete = 0;
      Decline(declines, recordDeclines, entry, "models_failed");
    }
  }
  return resolved;
}

}  // namespace qel::native
