/*
 * Turns render-state pairs and sampler overrides into packed device words. A compile-time index
 * over the producer table decides which ids are known; a switch then edits fields of one state
 * record, which keeps requested values beside the effective ones that depend on bound targets or
 * blend flags. Resolving a draw runs a program's overrides on copies, state first and samplers
 * second, then masks the sampler words. The write builder runs the same decoder on one pair and
 * lists the resulting words with their device offsets. Later overrides build on what earlier ones
 * left, so list order matters.
 */
#include "native_graphics/materials/native_material_state.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/resources/native_sampler_translation.h"

namespace qel::native {
namespace {

// The guest's colour scale, 1/255 in single precision (bits 0x3B808081).
constexpr float kColorScale = std::bit_cast<float>(0x3B808081u);
static_assert(std::bit_cast<std::uint32_t>(kColorScale) == 0x3B808081u);

constexpr const auto& kProducers = kNativeRenderStateProducerTable;
static_assert(std::size(kProducers) == 36);

// The highest table id, 340, gives (340 - 40) / 4 = 75, so 76 entries just reach it.
constexpr std::uint32_t kIndexCount = 76;

// Producer row + 1 by decode index (id - 40) rotated right by 2: an id
// below 40 or off the 4-grid lands far beyond the table.
constexpr std::array<std::uint8_t, kIndexCount> MakeIndex() {
  std::array<std::uint8_t, kIndexCount> index{};
  for (std::size_t i = 0; i < std::size(kProducers); ++i) {
    // Storing row + 1 leaves 0 to mean "no producer". This runs at compile time, so a table id
    // past the array stops the build.
    index[(kProducers[i].id - 40) / 4] = static_cast<std::uint8_t>(i + 1);
  }
  return index;
}
constexpr auto kIndex = MakeIndex();

// Id 44 gives 4, rotated to 1. Id 42 gives 2, rotated to 0x80000000, and id 36 wraps to
// 0xFFFFFFFC, rotated to 0x3FFFFFFF, so a single upper bound turns both away.
std::uint32_t DecodeIndex(std::uint32_t id) { return std::rotr(id - 40u, 2); }

const NativeRenderStateProducer* FindProducer(std::uint32_t id) {
  const std::uint32_t k = DecodeIndex(id);
  // An index in range can still be a gap in the table: id 132 gives 23, whose entry is 0.
  if (k >= kIndexCount || kIndex[k] == 0) return nullptr;
  return &kProducers[kIndex[k] - 1];
}

[[noreturn]] void ThrowNotDecoded(std::uint32_t id) {
  throw std::runtime_error("native material state override is not decoded: " + std::to_string(id));
}

// The mask is given unshifted, and value bits outside it are dropped, so an oversized value cannot
// spill into neighbouring fields.
constexpr std::uint32_t Field(std::uint32_t word, std::uint32_t shift, std::uint32_t mask, std::uint32_t value) {
  return (word & ~(mask << shift)) | ((value & mask) << shift);
}

// Factors 0-15 are copied, 16 becomes 1.
constexpr std::uint32_t AlphaFactor(std::uint32_t colour) { return (colour & 15) | ((colour >> 4) & 1); }

// Without separate alpha the upper half is rebuilt from the lower one and the requested upper half
// is ignored. Requested 0x0710 has source 16, operation 0 and destination 7; source 16 becomes 1
// for alpha, giving 0x07010710.
std::uint32_t DerivedBlend(std::uint32_t requested, bool separate_alpha) {
  if (separate_alpha) return requested;
  const std::uint32_t source = requested & 0x1F;
  const std::uint32_t operation = (requested >> 5) & 7;
  const std::uint32_t destination = (requested >> 8) & 0x1F;
  return (requested & 0xFFFF) | AlphaFactor(source) << 16 | operation << 21 | AlphaFactor(destination) << 24 |
         ((requested >> 13) & 7) << 29;
}

// Ids 60 and 64 test the whole value, while the flag their caller stores is bit 0 alone: value 2
// for id 60 clears flag bit 31 but still derives the blend control here.
void RecomputeBlend(NativeMaterialState& s, std::uint32_t id, std::uint32_t value) {
  const bool separate = id == 64 ? value != 0 : (s.blend_flags & 0x40000000u) != 0;
  const bool enabled = (s.blend_flags & 0x80000000u) != 0;
  if (id == 60 || id == 64) {
    const bool on = id == 60 ? value != 0 : enabled;
    // With blending off both source fields hold 1 and the rest 0; the requested word is kept for
    // when blending is turned on.
    s.blend_control = on ? DerivedBlend(s.requested_blend_control, separate) : 0x00010001u;
  } else if (id <= 80) {
    if (enabled) s.blend_control = DerivedBlend(s.requested_blend_control, separate);
  } else if (enabled && separate) {
    // The alpha-half ids 84 to 92 have no effect on the derived word unless alpha is separate, so
    // otherwise just the requested word changes.
    s.blend_control = DerivedBlend(s.requested_blend_control, separate);
  }
}

// The requested value is kept whole, but an unbound target contributes a zero nibble. For a bound
// target 2, value 0xF sets bits 8 to 11. The target 0 copy is refreshed for any target.
void UpdateWriteEnable(NativeMaterialState& s, std::uint32_t target, std::uint32_t value) {
  s.requested_write_enables[target] = value;
  const std::uint32_t nibble = s.target_words[target] != 0 ? value & 0xF : 0;
  s.packed_write_masks = Field(s.packed_write_masks, 4 * target, 0xF, nibble);
  s.target0_write_mask = s.packed_write_masks & 0xF;
}

}  // namespace

void NativeMaterialState::DecodeNativeMaterialStateOverride(std::uint32_t id, std::uint32_t value) {
  // Checked before any field changes, so an unknown id throws with the record untouched.
  if (FindProducer(id) == nullptr) ThrowNotDecoded(id);
  NativeMaterialState& s = *this;
  const std::uint32_t bit = value & 1;
  switch (id) {
    case 40:
      s.requested_depth_enable = value;
      // The enable bit stays 0 while no depth target is bound, whatever was requested; id 108
      // treats the stencil bit the same way.
      s.depth_stencil_control = Field(s.depth_stencil_control, 1, 1, s.depth_target_word != 0 ? bit : 0);
      break;
    case 44: s.depth_stencil_control = Field(s.depth_stencil_control, 4, 7, value); break;
    case 48: s.depth_stencil_control = Field(s.depth_stencil_control, 2, 1, bit); break;
    case 52: s.mode_control = Field(s.mode_control, 3, 0xFF, value); break;
    case 56: s.mode_control = Field(s.mode_control, 0, 7, value); break;
    case 60:
      s.blend_flags = Field(s.blend_flags, 31, 1, bit);
      RecomputeBlend(s, id, value);
      break;
    case 64:
      s.blend_flags = Field(s.blend_flags, 30, 1, bit);
      RecomputeBlend(s, id, value);
      break;
    case 68:
      // The top byte supplies the last component: 0x80FF0000 becomes {1, 0, 0, about 0.502}.
      s.blend_factor = {static_cast<float>((value >> 16) & 0xFF) * kColorScale,
                        static_cast<float>((value >> 8) & 0xFF) * kColorScale,
                        static_cast<float>(value & 0xFF) * kColorScale,
                        static_cast<float>(value >> 24) * kColorScale};
      break;
    // The requested word must be updated before RecomputeBlend, which derives the effective word
    // from it. The same holds for the next five ids.
    case 72: s.requested_blend_control = Field(s.requested_blend_control, 0, 0x1F, value); RecomputeBlend(s, id, value); break;
    case 76: s.requested_blend_control = Field(s.requested_blend_control, 8, 0x1F, value); RecomputeBlend(s, id, value); break;
    case 80: s.requested_blend_control = Field(s.requested_blend_control, 5, 7, value); RecomputeBlend(s, id, value); break;
    case 84: s.requested_blend_control = Field(s.requested_blend_control, 16, 0x1F, value); RecomputeBlend(s, id, value); break;
    case 88: s.requested_blend_control = Field(s.requested_blend_control, 24, 0x1F, value); RecomputeBlend(s, id, value); break;
    case 92: s.requested_blend_control = Field(s.requested_blend_control, 21, 7, value); RecomputeBlend(s, id, value); break;
    case 96: s.color_control = Field(s.color_control, 3, 1, bit); break;
    // The value is not masked to a byte, so 510 gives about 2 rather than 1.
    case 100: s.alpha_reference = static_cast<float>(value) * kColorScale; break;
    case 104: s.color_control = Field(s.color_control, 0, 7, value); break;
    case 108:
      s.requested_stencil_enable = value;
      s.depth_stencil_control = Field(s.depth_stencil_control, 0, 1, s.depth_target_word != 0 ? bit : 0);
      break;
    case 112: s.depth_stencil_control = Field(s.depth_stencil_control, 7, 1, bit); break;
    case 116: s.depth_stencil_control = Field(s.depth_stencil_control, 11, 7, value); break;
    case 120: s.depth_stencil_control = Field(s.depth_stencil_control, 17, 7, value); break;
    case 124: s.depth_stencil_control = Field(s.depth_stencil_control, 14, 7, value); break;
    case 128: s.depth_stencil_control = Field(s.depth_stencil_control, 8, 7, value); break;
    case 144: s.depth_stencil_control = Field(s.depth_stencil_control, 23, 7, value); break;
    case 148: s.depth_stencil_control = Field(s.depth_stencil_control, 29, 7, value); break;
    case 152: s.depth_stencil_control = Field(s.depth_stencil_control, 26, 7, value); break;
    case 156: s.depth_stencil_control = Field(s.depth_stencil_control, 20, 7, value); break;
    case 192: s.mode_control = Field(s.mode_control, 15, 1, bit); break;
    case 200:
      s.scissor_value = value;
      s.scissor_enable = value != 0 ? 1 : 0;
      break;
    case 212:
    case 216:
    case 220:
    case 224: UpdateWriteEnable(s, (id - 212) / 4, value); break;
    case 328: s.mode_control = Field(s.mode_control, 21, 1, bit); break;
    case 336: s.color_control = Field(s.color_control, 4, 1, bit); break;
    case 340: s.color_control = Field(s.color_control, 24, 0xFF, value); break;
    default: ThrowNotDecoded(id);
  }
}

std::uint32_t GuestRenderStateProducerFor(std::uint32_t id) {
  const NativeRenderStateProducer* producer = FindProducer(id);
  if (producer == nullptr) ThrowNotDecoded(id);
  return producer->producer;
}

bool NativeRenderStateIdDecoded(std::uint32_t id) { return FindProducer(id) != nullptr; }

// The field wraps instead of clamping. A bias of 0.5 gives 16 and 0x10000; -1 gives -32, whose low
// ten bits are 0x3E0, hence 0x3E0000; 32 gives 1024 and so 0, the same as no bias.
std::uint32_t NativeSamplerBiasBits(float bias) {
  const float x = bias * 32.0f;
  // At and beyond 2^63 the guest's conversion saturates: exactly 2^63
  // gives 0, above it every bit of the field.
  constexpr float kLimit = 9223372036854775808.0f;
  // These tests come before the cast because converting NaN or an out-of-range float to a 64-bit
  // integer is undefined. Negative infinity also ends here, positive infinity on the next line.
  if (std::isnan(x) || x <= -kLimit || x == kLimit) return 0;
  if (x > kLimit) return 0x3FF000u;
  const auto whole = static_cast<std::int64_t>(x);
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(whole) << 12) & 0x3FF000u);
}

std::array<std::uint32_t, 5>& ApplyNativeSamplerOverride(std::array<std::uint32_t, 5>& out,
                                                         NativeMaterialSamplerState& entry,
                                                         const NativeMaterialSamplerOverride& o) {
  std::uint32_t w1 = entry.words[1];
  std::uint32_t w2 = entry.words[2];
  const std::uint32_t w4 = entry.words[4];
  if (o.texture_bound != 0) {
    // The level range can narrow the slot's limits but not widen them. Range 0x244 means levels 1
    // to 9; with floor 2 and ceiling 7 it becomes 2 to 7. The final mask keeps a large floor out
    // of the highest-level field.
    const std::uint32_t lowest = std::max<std::uint32_t>((o.texture_level_range >> 2) & 15, entry.level_floor) & 15;
    const std::uint32_t highest = std::min<std::uint32_t>((o.texture_level_range >> 6) & 15, entry.level_ceiling);
    w2 = (w2 & 0xFFFFFC03u) | lowest << 2 | highest << 6;
    // Clears bits 0 to 18 as well as bit 31, then takes bit 31 from the texture.
    w1 = (w1 & 0x7FF80000u) | (o.texture_word & 0x80000000u);
  }
  const std::uint32_t m = o.mag_filter;
  const std::uint32_t n = o.min_filter;
  // For filter values up to 7, bit 2 folds onto bit 0, so filter 4 is written as 1. If either
  // filter has bit 2 set, the subtraction yields an all-ones mask and word 4 passes into bits 4
  // and up; otherwise the mask is 0 and drops it.
  const std::uint32_t g = n | (n >> 2) | ((w4 & (0u - (((m >> 2) & 1) | (n >> 2)))) << 4);
  // Replaces bits 19 to 27: magnification, minification and mip filters at two bits each, then the
  // three low bits let through from word 4.
  w1 = (w1 & 0xF007FFFFu) | ((m | (m >> 2)) & 3) << 19 | (g & 3) << 21 | (o.mip_filter & 3) << 23 |
       ((g >> 4) & 7) << 25;
  const std::uint32_t v = ((m | (m >> 2)) & 1) | ((g & 1) << 1);
  const std::uint32_t s = entry.filter_selector >> 2;
  // Selects without a branch. For selectors 0 to 3, s is 0 and v passes; for 4 to 7, s is 1 and
  // the selector's own low two bits win, so selector 6 gives 2.
  const std::uint32_t low = ((v & (s - 1)) + (entry.filter_selector & (0u - s))) & 3;
  // Keeps the level fields in bits 2 to 9 and the top ten bits. Bits 10 and 11 record bit 2 of the
  // magnification and minification filters, which the folding above loses.
  w2 = (w2 & 0xFFC003FCu) | (m & 4) << 8 | (n & 4) << 9 | low | NativeSamplerBiasBits(o.lod_bias);
  entry.words[1] = w1;
  entry.words[2] = w2;
  out = entry.words;
  return out;
}

void MaskNativeSamplerEntry(NativeMaterialSamplerState& entry) {
  GuestSamplerKey key{entry.words[0], entry.words[1], entry.words[2], entry.words[3]};
  // Saved ahead of the masking so that the two filter bits can be put back into word 2.
  const std::uint32_t low = entry.words[2] & 3;
  MaskGuestSamplerKey(key);
  entry.words[0] = key[0];
  entry.words[1] = key[1];
  entry.words[2] = key[2] | low;
  entry.words[3] = key[3];
}

NativeDrawMaterialState& TranslateNativeMaterialSamplers(const NativeDrawMaterialState& in,
                                                         NativeDrawMaterialState& out) {
  out = in;
  for (NativeMaterialSamplerState& entry : out.samplers) MaskNativeSamplerEntry(entry);
  return out;
}

NativeMaterialSamplerStates& NativeSceneMaterialProgram::ApplyNativeMaterialSamplerOverrides(
    NativeMaterialSamplerStates& out, NativeMaterialSamplerStates& working) const {
  // Overrides run in list order on `working`, so two for one slot accumulate. A bad slot throws
  // with earlier changes left in `working`, but `out` is assigned after the loop and stays as it
  // was.
  for (const NativeMaterialSamplerOverride& o : samplers) {
    if (o.slot > 15) throw std::runtime_error("native material sampler slot is invalid");
    std::array<std::uint32_t, 5> words;
    ApplyNativeSamplerOverride(words, working[o.slot], o);
  }
  out = working;
  return out;
}

// Slots come back in program order with duplicates kept, from one list or the other, not both.
std::vector<std::uint32_t> NativeSceneMaterialProgram::SamplerEntrySlots() const {
  std::vector<std::uint32_t> slots;
  if (binds_texture_entries) {
    slots.reserve(texture_entries.size());
    for (const NativeMaterialTextureEntry& entry : texture_entries) slots.push_back(entry.slot);
  } else {
    slots.reserve(samplers.size());
    for (const NativeMaterialSamplerOverride& entry : samplers) slots.push_back(entry.slot);
  }
  return slots;
}

NativeDrawMaterialState& NativeDrawMaterialState::ResolveNativeMaterialRenderState(
    NativeDrawMaterialState& out, const NativeSceneMaterialProgram& program) const {
  // Working on copies means a throw leaves `out` unwritten, and `out` may be this same object.
  NativeMaterialState resolved = state;
  for (const NativeMaterialStateOverride& o : program.state_overrides) {
    resolved.DecodeNativeMaterialStateOverride(o.id, o.value);
  }
  NativeMaterialSamplerStates working = samplers;
  NativeMaterialSamplerStates applied;
  program.ApplyNativeMaterialSamplerOverrides(applied, working);
  out.state = resolved;
  out.samplers = applied;
  for (NativeMaterialSamplerState& entry : out.samplers) MaskNativeSamplerEntry(entry);
  return out;
}

void AppendNativeStateWrite(NativeMaterialStateWrites& list, std::uint32_t offset, std::uint32_t value) {
  // Tested before the store, so the pair that does not fit leaves the list unchanged.
  if (list.count >= list.pairs.size()) throw std::runtime_error("native material state CPU write list overflow");
  list.pairs[list.count++] = {offset, value};
}

namespace {

constexpr std::uint64_t kDepthPending = 0x0002000000000800ull;
constexpr std::uint64_t kAlphaTestPending = 0x0004000000000200ull;

// One blend word goes to four offsets. With the flag word and two pending words, ids 60 and 64
// need seven of the eight pairs.
void AppendBlendControl(NativeMaterialStateWrites& list, const NativeMaterialState& s) {
  for (const std::uint32_t offset : {0x28B8u, 0x28D8u, 0x28DCu, 0x28E0u}) {
    AppendNativeStateWrite(list, offset, s.blend_control);
  }
}

}  // namespace

NativeMaterialStateWrites BuildNativeMaterialStateWrites(NativeMaterialState& s, std::uint32_t id, std::uint32_t value,
                                                         std::uint64_t pending, std::uint64_t second_pending) {
  NativeMaterialStateWrites list;
  if (id == kNativeScissorStateId) return list;
  // Decoding comes first because the stores below read the updated record. An unknown id throws
  // here, before the switch.
  s.DecodeNativeMaterialStateOverride(id, value);
  std::uint64_t bits = 0;
  std::uint32_t second_bits = 0;
  switch (id) {
    case 40:
      AppendNativeStateWrite(list, 0x2D54, s.requested_depth_enable);
      [[fallthrough]];
    case 44:
    case 108:
    case 112:
    case 116:
    case 120:
    case 144:
    case 148:
      if (id == 108) AppendNativeStateWrite(list, 0x2D58, s.requested_stencil_enable);
      AppendNativeStateWrite(list, 0x28B4, s.depth_stencil_control);
      bits = kDepthPending;
      break;
    case 48:
    case 124:
    case 128:
    case 152:
    case 156:
      AppendNativeStateWrite(list, 0x28B4, s.depth_stencil_control);
      bits = 0x800;
      break;
    case 52:
    case 56:
    case 192:
    case 328:
      AppendNativeStateWrite(list, 0x28C8, s.mode_control);
      bits = 0x40;
      break;
    case 60:
    case 64:
      AppendNativeStateWrite(list, 0x2D3C, s.blend_flags);
      AppendBlendControl(list, s);
      bits = 0x407;
      break;
    case 72:
    case 76:
    case 80:
    case 84:
    case 88:
    case 92:
      AppendNativeStateWrite(list, 0x2D38, s.requested_blend_control);
      // Same condition under which RecomputeBlend re-derives the word for these ids. When it
      // fails, the requested word is the one store and no pending bits are raised.
      if ((s.blend_flags & 0x80000000u) != 0 && ((s.blend_flags & 0x40000000u) != 0 || id <= 80)) {
        AppendBlendControl(list, s);
        bits = 0x407;
      }
      break;
    case 68:
      for (std::uint32_t i = 0; i < 4; ++i) {
        // Stores the float's bit pattern, not its numeric value converted to an integer.
        AppendNativeStateWrite(list, 0x2860 + 4 * i, std::bit_cast<std::uint32_t>(s.blend_factor[i]));
      }
      second_bits = 0x3C000;
      break;
    case 96:
      AppendNativeStateWrite(list, 0x28BC, s.color_control);
      bits = kAlphaTestPending;
      break;
    case 100:
      AppendNativeStateWrite(list, 0x2884, std::bit_cast<std::uint32_t>(s.alpha_reference));
      second_bits = 0x100;
      break;
    case 104:
    case 336:
    case 340:
      AppendNativeStateWrite(list, 0x28BC, s.color_control);
      bits = 0x200;
      break;
    default: {
      // 212 to 224: the only ids left.
      const std::uint32_t target = (id - 212) / 4;
      AppendNativeStateWrite(list, 0x2D44 + 4 * target, s.requested_write_enables[target]);
      AppendNativeStateWrite(list, 0x285C, s.packed_write_masks);
      second_bits = 0x40000;
      break;
    }
  }
  if (bits != 0) {
    // Both halves are written even if one gains no bit, high word first. Id 44 with nothing
    // pending gives 0x00020000 at 0x10 and 0x800 at 0x14.
    const std::uint64_t raised = pending | bits;
    AppendNativeStateWrite(list, 0x10, static_cast<std::uint32_t>(raised >> 32));
    AppendNativeStateWrite(list, 0x14, static_cast<std::uint32_t>(raised));
  }
  if (second_bits != 0) {
    AppendNativeStateWrite(list, 0x18, static_cast<std::uint32_t>(second_pending >> 32));
    // New bits go into the low word alone; the high word passes through as the caller gave it.
    AppendNativeStateWrite(list, 0x1C, static_cast<std::uint32_t>(second_pending) | second_bits);
  }
  // Set last, which tells a finished list from the empty one returned for the scissor id.
  list.valid = true;
  return list;
}

}  // namespace qel::native
