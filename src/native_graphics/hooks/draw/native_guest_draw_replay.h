#pragma once

// A run of guest draw items drawn natively leaves the guest device as the
// guest's own draws would: the items that own a final sampler slot run the
// guest's per-item binding function, the others are reproduced on the host
// through a device-block overlay (or by the host material activation), and
// the run's final render-state and sampler words are applied at the end.
// The pass's guest thread, no bridge lock held.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/materials/native_material_state.h"
#include "native_graphics/hooks/scene/native_static_world_bind_effects.h"
#include "native_graphics/materials/native_static_group_eligibility.h"

namespace qel::native {

class GuestReader;
class NativeDeviceBlockOverlay;
struct NativeSceneGroupMaterial;

inline constexpr std::uint32_t kGuestItemBinding = 0x821B94E8;
inline constexpr std::uint32_t kModelReplayReturn = 0x821B2ECC;
inline constexpr std::uint32_t kStaticWorldReplayReturn = 0x821D979C;

// What the replay applies of a draw item's activation on the host: each
// stage's shader and patch (word patches at device + 0x400 + offset), the
// float constants and the textures.
struct NativeReplayConstant {
  std::uint8_t stage = 0;
  bool indirect = false;
  std::uint32_t first_register = 0;
  std::uint32_t vectors = 0;
  std::uint32_t source = 0;
  std::uint64_t dirty = 0;
};
struct NativeReplayTexture {
  bool indirect = false;
  std::uint32_t slot = 0;
  std::uint32_t texture = 0;  // the texture, or for an indirect record the word naming its object
  std::array<std::uint8_t, 16> header{};
  // The material's sampler of the slot, merged with the device's.
  bool has_sampler = false;
  NativeMaterialSamplerOverride sampler;
};
struct NativeReplayBindEffects {
  std::array<NativeStaticStageShaderBinding, 2> stages;  // stage 0, stage 1
  std::vector<NativeReplayConstant> constants;
  std::vector<NativeReplayTexture> textures;
};

struct NativeHandoffEntry {
  NativeStateSetterList writes;
  std::uint32_t sampler_mask = 0;
  std::shared_ptr<const NativeReplayBindEffects> effects;
};

// One draw item of the model pass, in mesh, batch and item order.
struct NativeModelDrawItem {
  std::uint32_t mesh = 0;
  std::uint32_t batch = 0;
  std::uint32_t draw_item = 0;
};

// The guest side of a replay, over the pass's context copy; each gets the
// context to call with (r3 and LR already set where the replay sets them).
struct NativeReplayCalls {
  // The guest per-item binding for entry `index` (r3 = item, LR set).
  std::function<void(PPCContext&, std::uint8_t*, std::uint32_t index)> bind;
  std::function<void(const PPCContext&, std::uint8_t*, std::uint32_t draw_item, std::uint32_t device)> activate;
  std::function<std::uint32_t(const PPCContext&, std::uint8_t*, std::uint32_t device, std::uint32_t kind)> grow;
  std::function<std::uint32_t(const GuestReader&, const PPCContext&, std::uint32_t kind)> tag;
};

// The guest calls of the real road: sub_821B94E8's override, the host
// activation, GrowNativeRetirementQueue and ReadNativeRetirementTag.
NativeReplayCalls GuestNativeReplayCalls();

struct NativeReplayCounters {
  std::uint64_t replays = 0;
  std::uint64_t binds = 0;
};

// The model pass's form. `ctx` is the pass's context copy (r1 lowered).
// Throws the texts of the steps, and what the guest calls and the overlay
// throw; device words written before a failure stay written.
NativeStaticWorldHandoff ReplayNativeModelHandoff(const GuestReader& reader, std::uint32_t device,
                                                  const NativeMaterialState& base_state,
                                                  const NativeMaterialSamplerStates& base_samplers,
                                                  std::span<const NativeHandoffEntry> entries,
                                                  std::span<const NativeModelDrawItem> items, PPCContext& ctx,
                                                  std::uint8_t* base, const NativeReplayCalls& calls,
                                                  NativeReplayCounters& counters);
// The static world pass's form: one 32-bit draw item per entry.
NativeStaticWorldHandoff ReplayNativeStaticWorldHandoff(const GuestReader& reader, std::uint32_t device,
                                                        const NativeMaterialState& base_state,
                                                        const NativeMaterialSamplerStates& base_samplers,
                                                        std::span<const NativeHandoffEntry> entries,
                                                        std::span<const std::uint32_t> items, PPCContext& ctx,
                                                        std::uint8_t* base, const NativeReplayCalls& calls,
                                                        NativeReplayCounters& counters);

// The entries that run the guest's binding: the last one and each whose
// sampler mask has a slot no later entry samples; ascending.
std::vector<std::uint32_t> MarkGuestReplayedEntries(std::span<const NativeHandoffEntry> entries);

// The replay's retirement of `previous` (kind 0 stage-0 shader, 1 stage-1
// shader, 2 texture) through the overlay.
void RetireReplayedResource(NativeDeviceBlockOverlay& overlay, const PPCContext& ctx, std::uint8_t* base,
                            std::uint32_t previous, std::uint32_t kind, const NativeReplayCalls& calls);

// Room in the device's retirement queue through the guest's growth at
// 0x82141440 on a copy of `ctx`; the new cursor. Throws "invalid native
// handoff retirement stack".
std::uint32_t GrowNativeRetirementQueue(const PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                                        std::uint32_t kind);
// The word at r1 - 224 (kind 2) or r1 - 192; "invalid native handoff
// retirement tag" below that.
std::uint32_t ReadNativeRetirementTag(const GuestReader& reader, const PPCContext& ctx, std::uint32_t kind);
// The 64-bit big-endian value at device + offset through the overlay.
std::uint64_t ReadNativeOverlayDoubleWord(NativeDeviceBlockOverlay& overlay, std::uint32_t offset);

// Reads one draw item's bind effects for a device; throws when it cannot.
using NativeBindEffectsReader =
    std::function<NativeReplayBindEffects(const GuestReader&, std::uint32_t draw_item, std::uint32_t device,
                                          const NativeSceneGroupMaterial& program)>;
// The process's reader; an empty one (the default) reads nothing, and
// every unmarked entry takes the activation.
void SetNativeBindEffectsReader(NativeBindEffectsReader reader);

// The bind effects of a draw item for a device, cached per (item, device)
// while the program object and its version are unchanged; empty without a
// program or when the read fails (nothing cached then). Own mutex, never
// held while reading guest memory; emptied whole past 16383 entries.
std::shared_ptr<const NativeReplayBindEffects> AcquireNativeBindEffects(
    const GuestReader& reader, std::uint32_t draw_item, std::uint32_t device,
    const std::shared_ptr<const NativeSceneGroupMaterial>& program);
std::size_t NativeBindEffectsCacheSizeForTest();
void ResetNativeBindEffectsCacheForTest();

}  // namespace qel::native
