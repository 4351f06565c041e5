/*
 * Turns a guest material record into host-side groups of named parameters and textures. The record
 * holds descriptors, each giving a table address and an entry count; every table is fetched in one
 * read and its entries are then decoded, with names followed through guest pointers. Counts are
 * limited before they size a read. The groups are built aside and enter the registry only when
 * everything has been read.
 */
#include "native_graphics/bridge/guest_material_parameters.h"

#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_shader_string.h"

namespace qel::native {
namespace {

// Guest material record: four parameter descriptors (block 0 at 12, block 1
// 36 bytes later; list 1 12 bytes after list 0) and two texture descriptors.
// A descriptor is {u32 table address, u32 not read, u32 entry count}.
constexpr std::uint32_t kParameterDescriptors = 12;
constexpr std::uint32_t kBlockStride = 36;
constexpr std::uint32_t kListStride = 12;
// The last parameter descriptor (block 1, list 1) is at 12 + 36 + 12 = 60 and ends here, at 72.
constexpr std::uint32_t kTextureDescriptors = 72;
constexpr std::uint32_t kDescriptorSize = 12;

constexpr std::uint32_t kParameterEntrySize = 16;
constexpr std::uint32_t kMaterialTextureEntrySize = 28;
constexpr std::uint32_t kGlobalTextureEntrySize = 8;
// Also keeps table sizes small: 4096 entries of 16 bytes are 65536 bytes, well within 32 bits.
constexpr std::uint32_t kCountLimit = 4096;
constexpr std::uint64_t kNameLimit = 256;

// Global texture node: its name is a string object ending at the node.
constexpr std::uint32_t kNodeNameLength = 8;       // node - 8
constexpr std::uint32_t kNodeNameCapacity = 4;     // node - 4
constexpr std::uint32_t kNodeNameCharacters = 24;  // node - 24: inline or pointer
constexpr std::uint32_t kInlineCapacity = 16;

constexpr std::uint64_t kAddressSpace = 0x100000000ull;

// Narrows a 64-bit address once its range is known to fit. A range may end exactly at 2^32:
// 0xFFFFFFF4 with extent 12 passes.
std::uint32_t CheckedAddress(std::uint64_t address, std::uint64_t extent) {
  if (address + extent > kAddressSpace) throw std::runtime_error("guest shader reference overflow");
  return static_cast<std::uint32_t>(address);
}

struct Descriptor {
  std::uint32_t table = 0;
  std::uint32_t count = 0;
};

// Keeps the first and third words of the descriptor.
Descriptor ReadDescriptor(const GuestReader& reader, std::uint64_t address) {
  const std::uint8_t* bytes = reader.Bytes(CheckedAddress(address, kDescriptorSize), kDescriptorSize);
  return {kuv::LoadBE32(bytes), kuv::LoadBE32(bytes + 8)};
}

std::string ReadGlobalTextureName(const GuestReader& reader, std::uint32_t node) {
  // Keeps the subtractions below, up to node - 24, from wrapping under address 0.
  if (node < 40) throw std::runtime_error("invalid global texture node");
  CheckedAddress(node, 4);
  const std::uint32_t length = ReadGuestU32(reader, node - kNodeNameLength);
  const std::uint32_t capacity = ReadGuestU32(reader, node - kNodeNameCapacity);
  // Length is at most 255, so the limit passed below, length + 1, never exceeds 256.
  if ((length & 0xFFFFFF00u) != 0 || capacity < length) throw std::runtime_error("invalid global texture name");
  // Capacity 15 means the characters start at node - 24 itself; capacity 31 means that word holds
  // their address.
  const std::uint32_t characters =
      capacity < kInlineCapacity ? node - kNodeNameCharacters : ReadGuestU32(reader, node - kNodeNameCharacters);
  std::string name = ReadGuestShaderString(reader, characters, std::uint64_t{length} + 1);
  // The string read must agree with the stored length, so one that ends early is refused.
  if (name.size() != length) throw std::runtime_error("global texture name length mismatch");
  return name;
}

// Both lists share this loop but differ in entry size and in what the first word means: in list 0
// it is the address of the name, in list 1 a node whose name lies in front of it.
void ReadTextures(const GuestReader& reader, std::uint64_t descriptor_address, std::uint32_t list,
                  std::vector<NativeMaterialParameters::Texture>& textures) {
  const Descriptor descriptor = ReadDescriptor(reader, descriptor_address);
  if (descriptor.count > kCountLimit) throw std::runtime_error("invalid material texture count");
  // Returns before the table address is used, so an empty list may carry any address.
  if (descriptor.count == 0) return;
  const std::uint32_t entry_size = list == 0 ? kMaterialTextureEntrySize : kGlobalTextureEntrySize;
  const std::uint8_t* table = reader.Bytes(descriptor.table, std::uint64_t{descriptor.count} * entry_size);
  for (std::uint32_t i = 0; i < descriptor.count; ++i) {
    const std::uint32_t word = kuv::LoadBE32(table + std::size_t{i} * entry_size);
    NativeMaterialParameters::Texture texture;
    texture.name = list == 0 ? ReadGuestShaderString(reader, word, kNameLimit) : ReadGlobalTextureName(reader, word);
    // The guest address of the entry, not of its name: entry 2 of list 0 is at table + 56.
    texture.address = CheckedAddress(std::uint64_t{descriptor.table} + std::uint64_t{i} * entry_size, 0);
    textures.push_back(std::move(texture));
  }
}

}  // namespace

void BuildNativeMaterialParameters(NativeMaterialParameterRegistry& registry, const GuestReader& reader,
                                   std::uint32_t owner) {
  if (owner == 0) throw std::runtime_error("null native material owner");
  auto groups = std::make_shared<NativeMaterialParameters::Groups>();
  for (std::uint32_t block = 0; block < 2; ++block) {
    for (std::uint32_t list = 0; list < 2; ++list) {
      // Groups run 0 to 3 with the block as the high bit: block 1, list 0 is group 2.
      const std::uint32_t group = 2 * block + list;
      const Descriptor descriptor = ReadDescriptor(
          reader, std::uint64_t{owner} + kParameterDescriptors + block * kBlockStride + list * kListStride);
      if (descriptor.count > kCountLimit) throw std::runtime_error("invalid native material parameter count");
      // An empty group keeps its default table address and size, and its table is not read.
      if (descriptor.count == 0) continue;
      const std::uint32_t table_bytes = descriptor.count * kParameterEntrySize;
      const std::uint8_t* table = reader.Bytes(descriptor.table, table_bytes);
      groups->table_address[group] = descriptor.table;
      groups->table_bytes[group] = table_bytes;
      for (std::uint32_t i = 0; i < descriptor.count; ++i) {
        const std::uint8_t* entry = table + std::size_t{i} * kParameterEntrySize;
        NativeMaterialParameters::Parameter parameter;
        parameter.register_count = kuv::LoadBE32(entry + 8);
        parameter.start_register = kuv::LoadBE32(entry + 12);
        if (parameter.register_count > kCountLimit) throw std::runtime_error("invalid native material register count");
        // The name pointer is the entry's first word in list 0 and its second in list 1; the
        // register words sit at the same place in both.
        parameter.name = ReadGuestShaderString(reader, kuv::LoadBE32(entry + (list == 0 ? 0 : 4)), kNameLimit);
        parameter.address = CheckedAddress(std::uint64_t{descriptor.table} + std::uint64_t{i} * kParameterEntrySize, 0);
        groups->parameters[group].push_back(std::move(parameter));
      }
    }
  }
  for (std::uint32_t list = 0; list < 2; ++list) {
    ReadTextures(reader, std::uint64_t{owner} + kTextureDescriptors + list * kDescriptorSize, list,
                 groups->textures[list]);
  }
  // Replaces an earlier entry for the same owner.
  registry[owner] = std::move(groups);
}

}  // namespace qel::native
