/*
 * Turns a guest scene source into native parts, visibility and transform by reading fixed offsets
 * from its address. Both part readers go through one instance vector reader, which validates the
 * range, resolves the shared descriptor once and then appends one part per instance. Malformed
 * sizes and counts throw, so a caller gets either a complete result or none.
 */
#include "native_graphics/bridge/scene/native_scene_source_readers.h"

#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/scene/native_instance_parameter_list.h"
#include "native_graphics/bridge/scene/scene_guest_offset.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kInstanceSize = 28;

std::uint32_t Word(const GuestReader& reader, std::uint32_t record, std::uint32_t offset) {
  return ReadGuestU32(reader, SceneGuestOffset(record, offset));
}
float Float(const GuestReader& reader, std::uint32_t record, std::uint32_t offset) {
  return ReadGuestFloat(reader, SceneGuestOffset(record, offset));
}

// The register of an instance whose list has exactly one four-register
// entry naming the LOD's descriptor.
std::optional<std::uint32_t> InstanceRegister(const GuestReader& reader, std::uint32_t instance,
                                              std::uint32_t descriptor_id,
                                              std::vector<NativeInstanceVertexParameter>& scratch) {
  // Without this test a zero descriptor would match a list entry whose data word is also zero.
  if (descriptor_id == 0) return std::nullopt;
  ReadNativeInstanceVertexParameters(reader, instance, scratch);
  if (scratch.size() != 1 || scratch[0].count != 4 || scratch[0].data != descriptor_id) return std::nullopt;
  return scratch[0].first_register;
}

// One instance vector: begin at `block` + 4, end at + 8, descriptor at + 28.
void ReadInstanceVector(const GuestReader& reader, std::uint32_t block, std::uint32_t lod, const char* error,
                        std::vector<NativeScenePart>& out) {
  const std::uint32_t begin = Word(reader, block, 4);
  const std::uint32_t end = Word(reader, block, 8);
  if (end < begin || end - begin > kInstanceVectorLimit || (end - begin) % kInstanceSize != 0) {
    throw std::runtime_error(error);
  }
  // The result is unused; asking for the whole vector here lets the reader raise its error before
  // any part is appended.
  if (end > begin) reader.Bytes(begin, end - begin);
  const std::uint32_t descriptor = Word(reader, block, 28);
  const std::uint32_t descriptor_id = descriptor != 0 ? Word(reader, descriptor, 4) : 0;
  std::vector<NativeInstanceVertexParameter> scratch;
  std::uint32_t index = 0;
  for (std::uint64_t instance = begin; instance < end; instance += kInstanceSize, ++index) {
    const auto key = static_cast<std::uint32_t>(instance);
    NativeScenePart part;
    part.key = key;
    part.lod = lod;
    part.index = index;
    part.descriptor_id = descriptor_id;
    // The group address is matched later against the world's group order, and a zero here makes
    // BuildItem mark the whole LOD as ungrouped.
    part.group = Word(reader, key, 8);
    part.vertex_register = InstanceRegister(reader, key, descriptor_id, scratch);
    out.push_back(part);
  }
}

}  // namespace

void ReadNativeInstanceVertexParameters(const GuestReader& reader, std::uint32_t object,
                                        std::vector<NativeInstanceVertexParameter>& out) {
  ReadInstanceVertexParameters(reader, object, out);
}

std::vector<NativeScenePart> ReadStaticWorldParts(const GuestReader& reader, std::uint32_t source) {
  const std::uint32_t lods = Word(reader, source, 404);
  if (lods >= 4) throw std::runtime_error("invalid static world LOD count");
  std::vector<NativeScenePart> parts;
  for (std::uint32_t lod = 0; lod < lods; ++lod) {
    // The blocks for LODs 0, 1 and 2 start at source + 408, + 452 and + 496.
    ReadInstanceVector(reader, SceneGuestOffset(source, 408 + 44 * lod), lod, "invalid static world instance vector", parts);
  }
  return parts;
}

std::vector<NativeScenePart> ReadFixedStaticParts(const GuestReader& reader, std::uint32_t source) {
  std::vector<NativeScenePart> parts;
  // With the block at 396, the vector's begin, end and descriptor words lie at source + 400, + 404
  // and + 424.
  ReadInstanceVector(reader, SceneGuestOffset(source, 396), 0, "invalid fixed static instance vector", parts);
  return parts;
}

NativeSourceVisibility ReadSourceVisibility(const GuestReader& reader, std::uint32_t source, bool with_lods) {
  NativeSourceVisibility visibility;
  const std::uint8_t* bounds = reader.Bytes(SceneGuestOffset(source, 288), 64);
  for (std::size_t i = 0; i < 16; ++i) visibility.bounds[i] = kuv::LoadBEFloat(bounds + i * 4);
  visibility.radius = Float(reader, source, 352);
  visibility.draw_distance = Float(reader, source, 76);
  if (with_lods) {
    // In the layout ReadFixedStaticParts uses, the word at 404 is the vector's end address, so
    // with_lods has to be false for such a source.
    visibility.lod_count = Word(reader, source, 404);
    if (visibility.lod_count > 3) throw std::runtime_error("invalid native visibility LOD count");
    // Each distance is the word 40 bytes into the block of the LOD it leads to: 452 + 40 = 492 and
    // 496 + 40 = 536. A distance the count does not cover keeps its default.
    if (visibility.lod_count >= 2) visibility.lod_distances[0] = Float(reader, source, 492);
    if (visibility.lod_count == 3) visibility.lod_distances[1] = Float(reader, source, 536);
  }
  return visibility;
}

NativeSourceTransform ReadSourceTransform(const GuestReader& reader, std::uint32_t source) {
  // 0xFFFFFF20 + 224 is exactly 2^32, so from there on the sum below would wrap to low memory.
  if (source >= 0xFFFFFF20u) throw std::runtime_error("guest shader reference overflow");
  const std::uint8_t* words = reader.Bytes(source + 224, 64);
  NativeSourceTransform transform{};
  // Row 0, column 1 sits at byte 4 of the guest matrix and lands at byte 16 of the result.
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t column = 0; column < 4; ++column) {
      // Kept in guest byte order: copied, not swapped.
      std::memcpy(&transform[(column * 4 + row) * 4], words + (row * 4 + column) * 4, 4);
    }
  }
  return transform;
}

}  // namespace qel::native
