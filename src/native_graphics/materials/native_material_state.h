#pragma once

// The render state of a guest device as one native record, what each guest
// render-state setter (its producer) does to it, the sampler entries of the
// 16 pixel slots and a material program's overrides of both, and the CPU
// write list that replays a producer's device stores. Pure computations on
// caller-owned records: no lock, no guest address beyond the producer table.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace qel::native {

// The six setter-owned words: blend control, depth-stencil control, mode
// control, colour control, target-0 write mask, scissor enable.
using NativeRenderWords = std::array<std::uint32_t, 6>;

struct NativeMaterialState {
  std::uint32_t blend_control = 0;
  std::uint32_t depth_stencil_control = 0;
  std::uint32_t mode_control = 0;
  std::uint32_t color_control = 0;
  std::uint32_t target0_write_mask = 0;
  std::uint32_t scissor_enable = 0;
  std::uint32_t requested_blend_control = 0;
  // Bit 31 blending on, bit 30 separate alpha on.
  std::uint32_t blend_flags = 0;
  std::array<float, 4> blend_factor{};
  std::array<std::uint32_t, 4> requested_write_enables{};
  // Non-zero while render target i is bound.
  std::array<std::uint32_t, 4> target_words{};
  std::uint32_t packed_write_masks = 0;
  std::uint32_t requested_depth_enable = 0;
  std::uint32_t requested_stencil_enable = 0;
  std::uint32_t depth_target_word = 0;
  float alpha_reference = 0.0f;
  std::uint32_t scissor_value = 0;

  NativeRenderWords Words() const {
    return {blend_control, depth_stencil_control, mode_control, color_control, target0_write_mask, scissor_enable};
  }
  // Applies one (render-state id, value) pair as the id's producer changes
  // the device. Throws "native material state override is not decoded: "
  // and the id in decimal for an id outside the producer table.
  void DecodeNativeMaterialStateOverride(std::uint32_t id, std::uint32_t value);

  // Bitwise, floats included.
  friend bool operator==(const NativeMaterialState& a, const NativeMaterialState& b) {
    return std::memcmp(&a, &b, sizeof(NativeMaterialState)) == 0;
  }
};
static_assert(sizeof(NativeMaterialState) == 26 * 4);

inline bool NativeRenderStateEquals(const NativeMaterialState& a, const NativeMaterialState& b) { return a == b; }

// One pixel sampler slot: fetch words 0, 3, 4 and 5 of the slot (entry
// words 0 to 3), the anisotropy word of the guest's filter table (word 4)
// and the slot's level floor, level ceiling and filter selector bytes.
struct NativeMaterialSamplerState {
  std::array<std::uint32_t, 5> words{};
  std::uint8_t level_floor = 0;
  std::uint8_t level_ceiling = 0;
  std::uint8_t filter_selector = 0;
  std::uint8_t pad = 0;
  friend bool operator==(const NativeMaterialSamplerState&, const NativeMaterialSamplerState&) = default;
};
static_assert(sizeof(NativeMaterialSamplerState) == 24);

using NativeMaterialSamplerStates = std::array<NativeMaterialSamplerState, 16>;

struct NativeMaterialStateOverride {
  std::uint32_t id = 0;
  std::uint32_t value = 0;
  friend bool operator==(const NativeMaterialStateOverride&, const NativeMaterialStateOverride&) = default;
};

struct NativeMaterialSamplerOverride {
  std::uint32_t slot = 0;
  // Bits 2-5 lowest, 6-9 highest mip level; with `texture_bound` only.
  std::uint32_t texture_level_range = 0;
  std::uint8_t texture_bound = 0;
  // Bit 31 only, with `texture_bound`.
  std::uint32_t texture_word = 0;
  float lod_bias = 0.0f;
  std::uint32_t mip_filter = 0;
  std::uint32_t min_filter = 0;
  std::uint32_t mag_filter = 0;
};

struct NativeSceneMaterialProgram;

struct NativeDrawMaterialState {
  NativeMaterialState state;
  NativeMaterialSamplerStates samplers{};

  // The base with the program's state overrides, then its sampler
  // overrides, then each entry's words 0-3 masked (bits 0-1 of word 2 kept).
  // Throws the decoder's text and "native material sampler slot is
  // invalid"; `out` is then not written.
  NativeDrawMaterialState& ResolveNativeMaterialRenderState(NativeDrawMaterialState& out,
                                                            const NativeSceneMaterialProgram& program) const;
  friend bool operator==(const NativeDrawMaterialState&, const NativeDrawMaterialState&) = default;
};

// The guest setter of a render-state id; throws the decoder's text for an
// id outside the table.
std::uint32_t GuestRenderStateProducerFor(std::uint32_t id);
bool NativeRenderStateIdDecoded(std::uint32_t id);

// A row of the producer table: the id, its producer and the render word it
// publishes (0-5; kNativeBlendFactorWord for id 68, kNativeNoWord for 100).
inline constexpr std::uint32_t kNativeBlendFactorWord = 6;
inline constexpr std::uint32_t kNativeNoWord = 7;
struct NativeRenderStateProducer {
  std::uint32_t id;
  std::uint32_t producer;
  std::uint32_t word;
};
// By id: ids 40 + 4k for the 36 decoded k.
inline constexpr NativeRenderStateProducer kNativeRenderStateProducerTable[] = {
    {40, 0x82135530, 1},  {44, 0x821355A8, 1},  {48, 0x82135578, 1},  {52, 0x82134EE8, 2},
    {56, 0x82134EB8, 2},  {60, 0x82134F58, 0},  {64, 0x821352E8, 0},  {68, 0x82135418, kNativeBlendFactorWord},
    {72, 0x82135078, 0},  {76, 0x82135108, 0},  {80, 0x82134FE8, 0},  {84, 0x82135208, 0},
    {88, 0x82135278, 0},  {92, 0x82135198, 0},  {96, 0x82134F18, 3},  {100, 0x82135380, kNativeNoWord},
    {104, 0x821353E8, 3}, {108, 0x821355E8, 1}, {112, 0x82135630, 1}, {116, 0x821356A0, 1},
    {120, 0x821356E0, 1}, {124, 0x82135720, 1}, {128, 0x82135670, 1}, {144, 0x82135780, 1},
    {148, 0x821357C0, 1}, {152, 0x82135800, 1}, {156, 0x82135750, 1}, {192, 0x82135AB8, 2},
    {200, 0x82137978, 5}, {212, 0x82135B08, 4}, {216, 0x82135B40, 4}, {220, 0x82135B78, 4},
    {224, 0x82135BB0, 4}, {328, 0x82136478, 2}, {336, 0x821364C8, 3}, {340, 0x821364F8, 3},
};

inline constexpr std::uint32_t kNativeScissorStateId = 200;
inline constexpr std::uint32_t kNativeBlendFactorStateId = 68;
inline constexpr std::uint32_t kNativeAlphaReferenceStateId = 100;

// Changes `entry` in place by one override (no slot check) and answers its
// words 0-4.
std::array<std::uint32_t, 5>& ApplyNativeSamplerOverride(std::array<std::uint32_t, 5>& out,
                                                         NativeMaterialSamplerState& entry,
                                                         const NativeMaterialSamplerOverride& override);

// Bits 12 to 21 of sampler word 2 for a LOD bias: 32 x bias truncated
// toward zero, its low ten bits; NaN gives 0.
std::uint32_t NativeSamplerBiasBits(float bias);

// Words 0-3 through the sampler key masks; bits 0-1 of word 2 kept.
void MaskNativeSamplerEntry(NativeMaterialSamplerState& entry);
NativeDrawMaterialState& TranslateNativeMaterialSamplers(const NativeDrawMaterialState& in,
                                                         NativeDrawMaterialState& out);

// A producer's device stores: (device offset, value) pairs, at most eight.
struct NativeMaterialStateWrites {
  struct Pair {
    std::uint32_t offset = 0;
    std::uint32_t value = 0;
    friend bool operator==(const Pair&, const Pair&) = default;
  };
  std::array<Pair, 8> pairs{};
  std::uint64_t count = 0;
  bool valid = false;
  std::span<const Pair> writes() const { return {pairs.data(), static_cast<std::size_t>(count)}; }
};

// Throws "native material state CPU write list overflow" on a ninth pair.
void AppendNativeStateWrite(NativeMaterialStateWrites& list, std::uint32_t offset, std::uint32_t value);

// Decodes (id, value) into `state` and answers the stores the id's
// producer makes, the pending-state words last. Id 200 (the scissor
// callback) answers an empty invalid list and leaves `state` alone.
NativeMaterialStateWrites BuildNativeMaterialStateWrites(NativeMaterialState& state, std::uint32_t id,
                                                         std::uint32_t value, std::uint64_t pending,
                                                         std::uint64_t second_pending);

}  // namespace qel::native
