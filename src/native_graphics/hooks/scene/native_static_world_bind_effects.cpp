/*
 * Walks the six tables of a bind-effects record and pairs each element with the next binding of
 * the material, producing flat lists the host can apply. The material's lists carry no table
 * boundaries, so the counts in the table headers alone decide which binding belongs to which
 * table. Order and totals therefore have to agree; a surplus on either side throws and the partly
 * filled result is dropped.
 */
#include "native_graphics/hooks/scene/native_static_world_bind_effects.h"

#include <algorithm>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {
namespace {

// Table headers in the bind-effects record: {table address, -, count}.
constexpr std::uint32_t kHeaderSize = 12;
struct ConstantTable {
  std::uint32_t header = 0;
  bool live = false;
};
// Header offsets within the record, in the order the bindings are consumed; reordering them would
// pair elements with the wrong bindings.
constexpr std::array<ConstantTable, 4> kConstantTables = {{{0, false}, {24, true}, {36, false}, {60, true}}};
constexpr std::array<std::uint32_t, 2> kTextureTables = {72, 84};
constexpr std::uint32_t kConstantElementSize = 16;
constexpr std::uint32_t kStageOneTextureSize = 8;

constexpr std::uint64_t kAddressEnd = 0x100000000ull;

[[noreturn]] void Overflow() { throw std::runtime_error("guest shader reference overflow"); }
[[noreturn]] void ConstantCountChanged() { throw std::runtime_error("native bind effects constant count changed"); }
[[noreturn]] void TextureCountChanged() { throw std::runtime_error("native bind effects texture count changed"); }

struct Header {
  std::uint32_t table = 0;
  std::uint32_t count = 0;
};

Header ReadHeader(const GuestReader& reader, std::uint32_t address, std::uint32_t offset) {
  if (std::uint64_t{address} + offset + kHeaderSize > kAddressEnd) Overflow();
  const std::uint8_t* bytes = reader.Bytes(address + offset, kHeaderSize);
  return {kuv::LoadBE32(bytes), kuv::LoadBE32(bytes + 8)};
}

std::uint32_t Element(std::uint32_t table, std::uint32_t index, std::uint32_t size, std::uint32_t length) {
  const std::uint64_t address = std::uint64_t{table} + std::uint64_t{size} * index;
  // With length 0, as for stage 1 textures, the second test alone would accept exactly 2^32, which
  // the cast turns into 0; the first test rejects it.
  if (address >= kAddressEnd || address + length > kAddressEnd) Overflow();
  return static_cast<std::uint32_t>(address);
}

// A constant of no bytes covers no unit; units past the mask's 64 are not
// the mask's.
std::uint64_t UnitMask(std::uint32_t offset, std::uint32_t size) {
  // Without this, offset 0 and size 0 would wrap to the largest 64-bit value, be capped at 63 and
  // set the whole mask.
  if (size == 0) return 0;
  // Offset 8 and size 16 cover bytes 8 to 23, so units 2 to 5 and bits 61 to 58. An offset of 256
  // or more puts first above 63, and the loop adds nothing.
  const std::uint64_t first = offset / 4;
  const std::uint64_t last = std::min<std::uint64_t>((std::uint64_t{offset} + size - 1) / 4, 63);
  std::uint64_t mask = 0;
  for (std::uint64_t unit = first; unit <= last; ++unit) mask |= std::uint64_t{1} << (63 - unit);
  return mask;
}

void ReadConstants(const GuestReader& reader, std::uint32_t address, const NativeStaticGroupMaterialBindings& bindings,
                   NativeStaticWorldBindEffects& effects) {
  // One cursor runs across all four tables. With counts 2, 1, 0 and 3, the third binding belongs
  // to the table at 24 and takes its value from guest memory; six bindings are needed in all.
  std::size_t next = 0;
  for (const ConstantTable& table : kConstantTables) {
    const Header header = ReadHeader(reader, address, table.header);
    for (std::uint32_t i = 0; i < header.count; ++i) {
      // Tested before the index is used, which also stops a corrupt header count once the bindings
      // run out.
      if (next == bindings.constants.size()) ConstantCountChanged();
      const NativeStaticGroupConstantBinding& binding = bindings.constants[next++];
      const std::uint32_t value =
          table.live ? kuv::LoadBE32(reader.Bytes(Element(header.table, i, kConstantElementSize, 4), 4))
                     : binding.default_value;
      effects.constants.push_back(
          {binding.kind, table.live, binding.offset, binding.size, value, UnitMask(binding.offset, binding.size)});
    }
  }
  if (next != bindings.constants.size()) ConstantCountChanged();
}

void ReadTextures(const GuestReader& reader, std::uint32_t address, const NativeStaticGroupMaterialBindings& bindings,
                  NativeStaticWorldBindEffects& effects) {
  std::size_t next = 0;
  for (std::uint32_t stage = 0; stage < kTextureTables.size(); ++stage) {
    const Header header = ReadHeader(reader, address, kTextureTables[stage]);
    for (std::uint32_t i = 0; i < header.count; ++i) {
      if (next == bindings.textures.size()) TextureCountChanged();
      const NativeStaticGroupTextureBinding& binding = bindings.textures[next++];
      NativeStaticWorldTextureRecord record;
      record.stage = stage;
      record.first_word = binding[0];
      // Stage 1 records the address of its 8-byte element without reading it; stage 0 takes the
      // texture address from the binding and uses only the count of its table.
      record.texture = stage == 1 ? Element(header.table, i, kStageOneTextureSize, 0) : binding[1];
      std::copy(binding.begin() + 2, binding.end(), record.words.begin());
      effects.textures.push_back(record);
    }
  }
  if (next != bindings.textures.size()) TextureCountChanged();
}

}  // namespace

NativeStaticWorldBindEffects ReadNativeStaticWorldBindEffects(const GuestReader& reader, std::uint32_t address,
                                                              const NativeStaticGroupMaterialBindings& bindings) {
  NativeStaticWorldBindEffects effects;
  effects.shader_identity = bindings.shader_identity;
  effects.stages = bindings.stages;
  effects.constants.reserve(bindings.constants.size());
  effects.textures.reserve(bindings.textures.size());
  ReadConstants(reader, address, bindings, effects);
  ReadTextures(reader, address, bindings, effects);
  return effects;
}

}  // namespace qel::native
