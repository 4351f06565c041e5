#pragma once

// The guest's post state read into host records: the post owner's targets
// and techniques, the screen owner, and the tone parameters of the shared
// effect pool. Guest memory only through PostGuestMemory; every reader throws
// std::runtime_error and returns nothing partial. Thread of the caller; no
// lock of its own.

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native_graphics/post/post_guest_memory.h"

namespace qel::native {

using PostFloat4 = std::array<float, 4>;

struct PostTarget {
  std::uint32_t address = 0;
  std::uint32_t texture = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  float texel_x = 0.0f;
  float texel_y = 0.0f;
};

struct PostToneConstants {
  PostFloat4 middle_gray{};
  PostFloat4 luminance_white{};
  PostFloat4 tone_map{};
  PostFloat4 luminance_vector{};
};

struct PostFinishInput {
  std::uint32_t owner = 0;
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;
  std::uint32_t scene_texture = 0;
  std::array<PostTarget, 5> first{};
  std::vector<PostTarget> second;
  PostTarget blur;
  PostTarget blur_vertical;
  // Mono, DownsampleTone, Downsample, Tone, blur (both passes), Bloom.
  std::array<std::uint32_t, 6> techniques{};
  std::array<float, 3> live_tone{};
  bool live_tone_present = false;
  std::uint8_t tone_source = 0;
};

// Guest words the readers start from.
inline constexpr std::uint32_t kSharedEffectPoolWord = 0x8257C02C;
inline constexpr std::uint32_t kPostScreenOwnerWord = 0x8257BFB4;
inline constexpr std::uint32_t kPostExtentLimit = 8192;
inline constexpr std::uint32_t kPostSecondPyramidLimit = 16;
inline constexpr std::uint32_t kSharedEffectPoolDepthLimit = 64;
inline constexpr std::uint32_t kPostGuestStringLimit = 64;

// Post owner layout: effect slots of 0x1C bytes from +0x30, the technique
// word at slot +0x10, the bloom effect at +0x234.
inline constexpr std::uint32_t kPostEffectSlots = 0x30;
inline constexpr std::uint32_t kPostEffectSlotSize = 0x1C;
inline constexpr std::uint32_t kPostBloomEffect = 0x234;
inline constexpr std::uint32_t kPostFirstTargets = 0xBC;
inline constexpr std::uint32_t kPostTargetSize = 0x34;
inline constexpr std::uint32_t kPostBlurVerticalTarget = 0x1C0;
inline constexpr std::uint32_t kPostBlurTarget = 0x1F4;
inline constexpr std::uint32_t kPostSecondArray = 0x228;
inline constexpr std::uint32_t kPostSecondCount = 0x230;

// base + offset; a zero base or a sum past 2^32 throws
// "guest address {:#x}+{} overflows".
std::uint32_t OffsetGuestAddress(std::uint32_t base, std::uint32_t offset);

std::uint32_t ReadPostWord(const PostGuestMemory& memory, std::uint32_t address);
float ReadPostFloat(const PostGuestMemory& memory, std::uint32_t address);
// The guest's 0x1C-byte string object; at most 64 characters.
std::string ReadGuestString(const PostGuestMemory& memory, std::uint32_t address);
std::array<std::uint32_t, 4> ReadGuestWords4(const PostGuestMemory& memory, std::uint32_t address);

// The first float4 of a shared effect parameter, none when the pool has no
// entry of that name. The search visits at most 64 map nodes.
std::optional<std::array<std::uint32_t, 4>> ReadSharedEffectParameter(const PostGuestMemory& memory,
                                                                      const char* name);
PostToneConstants ReadSharedToneConstants(const PostGuestMemory& memory);
void RequireFiniteToneConstants(const PostToneConstants& tone, const char* label);

PostTarget ReadPostTarget(const PostGuestMemory& memory, std::uint32_t address);
PostFinishInput ReadPostFinishInput(const PostGuestMemory& memory, std::uint32_t owner,
                                    const PostToneConstants& tone);
// The first failure, or none; throws nothing.
std::optional<std::string> ValidatePostFinishInput(const PostFinishInput& input);

// The guest constants the post's sampler base relies on; throws on the first
// one that differs.
void CheckPostGuestAssumptions(const PostGuestMemory& memory);

// Finite when the exponent bits are not all ones.
inline bool IsFinitePostFloat(float value) {
  return (std::bit_cast<std::uint32_t>(value) & 0x7F800000u) != 0x7F800000u;
}

}  // namespace qel::native
