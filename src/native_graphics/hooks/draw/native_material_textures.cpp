/*
 * Reads a material's texture parameters from guest memory and turns them into sampler overrides or
 * texture entries. Both readers walk the two parameter lists through one visitor, whose flag says
 * whether a record is local or global. For a record they resolve the texture address and slot,
 * check the slot, then fetch the sampler words and, for a non-zero texture, its header bits. No
 * state is kept between calls, and a throw ends the whole walk, so a caller gets the full vector
 * or none.
 */
#include "native_graphics/hooks/draw/native_material_textures.h"

#include <bit>
#include <stdexcept>

#include "native_graphics/bridge/guest_read_capture.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kPixelSamplerSlots = 16;
constexpr std::uint32_t kNodeTextureOffset = 28;
constexpr std::uint32_t kNodeSamplerOffset = 32;
constexpr std::uint32_t kLocalSamplerOffset = 12;
constexpr std::uint32_t kTextureSignOffset = 40;
constexpr std::uint32_t kTextureLevelOffset = 44;
// Keeps bits 2 to 9 in place, without a shift: a level word of 0x1237 gives 0x234.
constexpr std::uint32_t kLevelRangeMask = 0x3FC;
constexpr std::uint32_t kSignBit = 0x80000000u;

[[noreturn]] void Overflow() { throw std::runtime_error("guest shader reference overflow"); }

// Where the element's four sampler words lie; a global element's node is
// read again, captured.
std::uint32_t SamplerWordsAddress(const NativeMaterialParameters::Texture& texture,
                                  const CapturingGuestReader& reader, bool global) {
  if (!global) {
    // The first address whose sum wraps 32 bits: 0xFFFFFFF4 + 12 is 2^32, which would read from
    // address 0, while 0xFFFFFFF3 + 12 still fits.
    if (texture.address >= 0xFFFFFFF4u) Overflow();
    return texture.address + kLocalSamplerOffset;
  }
  const std::uint32_t node = reader.ReadU32(texture.address);
  if (node >= 0xFFFFFFE0u) Overflow();
  return node + kNodeSamplerOffset;
}

// Visits list 0 as local and list 1 as global, so the results keep the local records first, each
// list in its own order.
template <typename Visit>
void ForEachTexture(const NativeMaterialParameters::Groups& groups, Visit&& visit) {
  for (std::uint32_t list = 0; list < 2; ++list) {
    for (const NativeMaterialParameters::Texture& texture : groups.textures[list]) visit(texture, list == 1);
  }
}

}  // namespace

NativeTextureNodeBinding ReadNativeGlobalTextureNode(const NativeMaterialParameters::Texture& texture,
                                                     const CapturingGuestReader& reader, bool global) {
  if (!global) {
    if (texture.address >= 0xFFFFFFFCu) Overflow();
    // The word at the lower address arrives in the low half, so one read yields the texture (+4)
    // low and the slot (+8) high.
    const std::uint64_t pair = reader.ReadU32Pair(texture.address + 4);
    return {static_cast<std::uint32_t>(pair), static_cast<std::uint32_t>(pair >> 32)};
  }
  // For a global record the slot sits beside the node pointer in the record itself; only the
  // texture comes from the node.
  const std::uint64_t pair = reader.ReadU32Pair(texture.address);
  const std::uint32_t node = static_cast<std::uint32_t>(pair);
  const std::uint32_t slot = static_cast<std::uint32_t>(pair >> 32);
  // Stops null and very small node pointers before an offset is added to them.
  if (node < 40) throw std::runtime_error("invalid native global texture node");
  // Guards only the +28 read. A node of 0xFFFFFFE0 passes here, and the +32 check in
  // SamplerWordsAddress rejects it.
  if (node >= 0xFFFFFFE4u) Overflow();
  return {reader.ReadU32(node + kNodeTextureOffset), slot};
}

std::vector<NativeMaterialSamplerOverride> ReadNativeMaterialSamplers(const CapturingGuestReader& reader,
                                                                      const NativeMaterialParameters::Groups& groups) {
  std::vector<NativeMaterialSamplerOverride> overrides;
  ForEachTexture(groups, [&](const NativeMaterialParameters::Texture& texture, bool global) {
    const NativeTextureNodeBinding binding = ReadNativeGlobalTextureNode(texture, reader, global);
    if (binding.slot >= kPixelSamplerSlots) {
      throw std::runtime_error("native material sampler slot exceeds pixel-stage range");
    }
    const std::array<std::uint32_t, 4> words = reader.ReadWords4(SamplerWordsAddress(texture, reader, global));
    NativeMaterialSamplerOverride entry;
    entry.slot = binding.slot;
    // A zero texture skips the header and leaves its fields at their defaults, yet the override is
    // still added with its slot and sampler words.
    if (binding.texture != 0) {
      if (binding.texture >= 0xFFFFFFD8u) Overflow();
      const std::uint64_t header = reader.ReadU32Pair(binding.texture + kTextureSignOffset);
      entry.texture_word = static_cast<std::uint32_t>(header) & kSignBit;
      entry.texture_level_range = static_cast<std::uint32_t>(header >> 32) & kLevelRangeMask;
      entry.texture_bound = 1;
    }
    // The bits are reinterpreted, not converted: 0x3F800000 becomes 1.0f. The three filter words
    // stay raw integers.
    entry.lod_bias = std::bit_cast<float>(words[0]);
    entry.mip_filter = words[1];
    entry.min_filter = words[2];
    entry.mag_filter = words[3];
    overrides.push_back(entry);
  });
  return overrides;
}

std::vector<NativeMaterialTextureEntry> ReadNativeMaterialTextureEntries(
    const CapturingGuestReader& reader, const NativeMaterialParameters::Groups& groups,
    const std::function<bool(const std::string&)>& binds) {
  std::vector<NativeMaterialTextureEntry> entries;
  ForEachTexture(groups, [&](const NativeMaterialParameters::Texture& texture, bool global) {
    // Tested before any guest read, so a parameter the shader does not bind adds nothing to the
    // capture and cannot throw for a bad slot.
    if (!binds(texture.name)) return;
    const NativeTextureNodeBinding binding = ReadNativeGlobalTextureNode(texture, reader, global);
    if (binding.slot >= kPixelSamplerSlots) throw std::runtime_error("native scene material texture slot is invalid");
    NativeMaterialTextureEntry entry;
    entry.name = texture.name;
    entry.texture = binding.texture;
    entry.slot = binding.slot;
    entry.sampler_words = reader.ReadWords4(SamplerWordsAddress(texture, reader, global));
    if (binding.texture != 0) {
      // Only the level word is read here, so the limit follows its offset: 0xFFFFFFD4 + 44 is
      // 2^32.
      if (binding.texture >= 0xFFFFFFD4u) Overflow();
      entry.level_range = reader.ReadU32(binding.texture + kTextureLevelOffset) & kLevelRangeMask;
      entry.texture_bound = 1;
    }
    entry.global = global ? 1 : 0;
    entries.push_back(std::move(entry));
  });
  return entries;
}

}  // namespace qel::native
