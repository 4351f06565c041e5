#pragma once

// What a static-world group's activation does to the device, read once from
// the group's bind-effects record so that the static world pass can apply
// it on the host: the stages' shader bindings, the constants of its four
// constant tables and the textures of its two texture tables, each checked
// against the binding lists of the group's material. The caller's thread;
// only guest reads.

#include <array>
#include <cstdint>
#include <vector>

namespace qel::native {

class GuestReader;

// A word of the device's fetch constants a stage's binding rewrites:
// (word & and_mask) | or_mask at fetch constant offset `offset`.
struct NativeStaticWorldWordPatch {
  std::uint32_t offset = 0;
  std::uint32_t and_mask = 0;
  std::uint32_t or_mask = 0;
  bool operator==(const NativeStaticWorldWordPatch&) const = default;
};

// One stage's shader binding (stage 0, then stage 1).
struct NativeStaticStageShaderBinding {
  std::uint32_t shader = 0;  // guest shader object; 0 none
  bool apply = false;
  std::uint64_t clear_mask = 0;
  bool set_second_mask_bit = false;
  std::vector<NativeStaticWorldWordPatch> patches;
  bool operator==(const NativeStaticStageShaderBinding&) const = default;
};

// A constant binding of the material (16 guest bytes: kind byte, byte
// offset, default value, size).
struct NativeStaticGroupConstantBinding {
  std::uint8_t kind = 0;
  std::uint32_t offset = 0;
  std::uint32_t default_value = 0;
  std::uint32_t size = 0;
};

// A texture binding of the material: ten guest words, the second the
// texture's address.
using NativeStaticGroupTextureBinding = std::array<std::uint32_t, 10>;

// The material's binding lists, in the order its tables use them.
struct NativeStaticGroupMaterialBindings {
  std::uint32_t shader_identity = 0;
  std::array<NativeStaticStageShaderBinding, 2> stages;
  std::vector<NativeStaticGroupConstantBinding> constants;
  std::vector<NativeStaticGroupTextureBinding> textures;
};

struct NativeStaticWorldConstantRecord {
  std::uint8_t kind = 0;
  // From one of the record's two live tables: the value is the table's;
  // otherwise the binding's default.
  bool live = false;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t value = 0;
  // Bit 63 - j for every 4-byte unit j the constant covers.
  std::uint64_t mask = 0;
  bool operator==(const NativeStaticWorldConstantRecord&) const = default;
};

struct NativeStaticWorldTextureRecord {
  std::uint32_t stage = 0;
  std::uint32_t first_word = 0;
  std::uint32_t texture = 0;
  std::array<std::uint32_t, 8> words{};
  bool operator==(const NativeStaticWorldTextureRecord&) const = default;
};

struct NativeStaticWorldBindEffects {
  std::uint32_t shader_identity = 0;
  std::array<NativeStaticStageShaderBinding, 2> stages;
  std::vector<NativeStaticWorldConstantRecord> constants;
  std::vector<NativeStaticWorldTextureRecord> textures;
};

// The bind effects of the record at `address`. Throws "native bind effects
// constant count changed" or "native bind effects texture count changed"
// when the tables hold more or fewer elements than the lists, "guest shader
// reference overflow" for a header or element past 2^32, and the reader's
// messages.
NativeStaticWorldBindEffects ReadNativeStaticWorldBindEffects(const GuestReader& reader, std::uint32_t address,
                                                              const NativeStaticGroupMaterialBindings& bindings);

}  // namespace qel::native
