/*
 * Reads pixel sampler slots of the guest device, and the texture nodes and published parameters of
 * a material. The full sampler state goes through one helper, ReadState, which is given different
 * byte and word readers for the guest reader, the activation device and the validated device
 * block. ReadNativeMaterialTextureNodes walks the local list, then the global one, and gets each
 * texture address and slot from ReadNativeTextureNodeBinding.
 */
#include "native_graphics/hooks/draw/native_material_sampler_state.h"

#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {
namespace {

// Guest device block: fetch constants (six words a slot) and the per-slot
// byte tables.
constexpr std::uint32_t kFetchConstants = 0x400;
// Slot 15, the highest accepted, starts at 0x400 + 24 * 15 = 0x568.
constexpr std::uint32_t kFetchStride = 24;
// Texture nodes and textures.
constexpr std::uint32_t kLocalNodeTexture = 4;
constexpr std::uint32_t kLocalNodeDescriptor = 12;
constexpr std::uint32_t kGlobalNodeTexture = 28;
constexpr std::uint32_t kGlobalNodeDescriptor = 32;
constexpr std::uint32_t kGlobalNodeMinimum = 40;
constexpr std::uint32_t kTextureSignWord = 40;

// Picks words 0, 3, 4 and 5 of the six, so index 1 of the result is fetch word 3. The caller must
// supply all 24 bytes.
std::array<std::uint32_t, 4> FetchWords(const std::uint8_t* fetch) {
  return {kuv::LoadBE32(fetch), kuv::LoadBE32(fetch + 12), kuv::LoadBE32(fetch + 16), kuv::LoadBE32(fetch + 20)};
}

// `bytes(address, length)` reads device bytes, `guest(address)` a word of
// the title's data.
template <typename Bytes, typename Guest>
NativeMaterialSamplerState ReadState(std::uint32_t device, std::uint32_t slot, Bytes&& bytes, Guest&& guest) {
  // Tested before an address is formed, so slot 16 never reads past the sixteenth entry of the
  // fetch constants or the byte tables.
  if (slot > 15) throw std::runtime_error("native material sampler slot exceeds pixel-stage range");
  const auto fetch = FetchWords(bytes(NativeGuestOffset(device, kFetchConstants + kFetchStride * slot), 24));
  return ReadNativeMaterialSamplerStateWith(
      device, slot, fetch, [&](std::uint32_t address) { return *bytes(address, 1); }, guest);
}

}  // namespace

NativeMaterialSamplerState ReadNativeMaterialSamplerState(const GuestReader& reader, std::uint32_t device,
                                                          std::uint32_t slot) {
  return ReadState(
      device, slot, [&](std::uint32_t address, std::uint64_t length) { return reader.Bytes(address, length); },
      [&](std::uint32_t address) { return ReadGuestU32(reader, address); });
}

NativeMaterialSamplerState ReadNativeMaterialSamplerStateFromWindow(const NativeActivationDevice& device,
                                                                    std::uint32_t slot) {
  // The device base is passed as 0 here, so the addresses the helper forms are plain block
  // offsets, such as 0x400 + 24 * 2 = 0x430 for slot 2. The title's data is not addressed relative
  // to the device and still goes through GuestU32.
  if (const std::uint8_t* block = device.block()) {
    // Every device offset lies inside the validated block.
    return ReadState(
        0, slot, [&](std::uint32_t offset, std::uint64_t) { return block + offset; },
        [&](std::uint32_t address) { return device.GuestU32(address); });
  }
  return ReadState(
      device.device(), slot, [&](std::uint32_t address, std::uint64_t length) { return device.ReadBytes(address, length); },
      [&](std::uint32_t address) { return device.GuestU32(address); });
}

// Reads the fetch constant alone: no byte table and no bias-scale check, so it does not throw when
// the guest's bias scale has changed.
NativeMaterialSamplerState ReadGuestPixelSamplerFetch(const GuestReader& reader, std::uint32_t device,
                                                      std::uint32_t slot) {
  if (slot > 15) throw std::runtime_error("invalid guest pixel sampler slot");
  const std::uint32_t fetch = NativeGuestOffset(device, kFetchConstants + kFetchStride * slot);
  NativeMaterialSamplerState state;
  const auto words = FetchWords(reader.Bytes(fetch, 24));
  for (std::size_t i = 0; i < 4; ++i) state.words[i] = words[i];
  return state;
}

// The address may be 0 for a node without a texture, and the slot is returned without a range
// check; ReadNativeMaterialTextureNodes handles both.
std::pair<std::uint32_t, std::uint32_t> ReadNativeTextureNodeBinding(std::uint32_t node, const GuestReader& reader,
                                                                     bool global) {
  if (!global) {
    // Texture at +4 and slot at +8, fetched in one read.
    const std::uint8_t* bytes = reader.Bytes(NativeGuestOffset(node, kLocalNodeTexture), 8);
    return {kuv::LoadBE32(bytes), kuv::LoadBE32(bytes + 4)};
  }
  const std::uint8_t* bytes = reader.Bytes(node, 8);
  const std::uint32_t target = kuv::LoadBE32(bytes);
  // Stops null and very small pointers: with a target of 0 the texture word would be read from
  // guest address 28.
  if (target < kGlobalNodeMinimum) throw std::runtime_error("invalid native global texture node");
  const std::uint32_t slot = kuv::LoadBE32(bytes + 4);
  return {ReadGuestU32(reader, NativeGuestOffset(target, kGlobalNodeTexture)), slot};
}

std::vector<NativeMaterialTextureNode> ReadNativeMaterialTextureNodes(const GuestReader& reader,
                                                                      const NativeMaterialParameters::Groups& groups) {
  std::vector<NativeMaterialTextureNode> nodes;
  for (std::uint32_t list = 0; list < 2; ++list) {
    const bool global = list == 1;
    for (const NativeMaterialParameters::Texture& texture : groups.textures[list]) {
      const auto [address, slot] = ReadNativeTextureNodeBinding(texture.address, reader, global);
      if (slot > 15) throw std::runtime_error("native material sampler slot exceeds pixel-stage range");
      NativeMaterialTextureNode node;
      node.sampler_slot = slot;
      // A local node holds its descriptor at +12, straight after the slot word. A global entry's
      // target is read again and holds it at +32, straight after the texture word: target 0x1000
      // gives 0x1020. The binding read above has already rejected targets below 40.
      const std::uint32_t descriptor =
          global ? NativeGuestOffset(ReadGuestU32(reader, texture.address), kGlobalNodeDescriptor)
                 : NativeGuestOffset(texture.address, kLocalNodeDescriptor);
      const std::uint8_t* words = reader.Bytes(descriptor, 16);
      for (std::size_t i = 0; i < 4; ++i) node.descriptor[i] = kuv::LoadBE32(words + 4 * i);
      // Without a texture the level range stays an empty optional, which keeps it distinct from a
      // texture whose masked range is 0.
      if (address != 0) {
        const std::uint8_t* texture_words = reader.Bytes(NativeGuestOffset(address, kTextureSignWord), 8);
        node.texture_sign_word = kuv::LoadBE32(texture_words) & 0x80000000u;
        // Keeps bits 2 to 9 in place, not shifted down: 0x12345678 gives 0x278.
        node.texture_level_range = kuv::LoadBE32(texture_words + 4) & 0x3FCu;
      }
      nodes.push_back(node);
    }
  }
  return nodes;
}

std::shared_ptr<const NativeMaterialParameters::Groups> FindPublishedNativeMaterialParameters(Bridge& bridge,
                                                                                              std::uint32_t material) {
  const NativeMaterialParameterRegistry& registry = ResourcesLocked(bridge).material_parameters;
  const auto found = registry.find(material);
  // An entry that holds a null pointer counts as unpublished, just like a missing one.
  if (found == registry.end() || !found->second) throw std::runtime_error("unpublished native material parameters");
  // Returns a shared owner copied from the registry, so the groups stay alive for the caller even
  // if the entry is later replaced or erased.
  return found->second;
}

}  // namespace qel::native
