#include "native_graphics/hooks/draw/native_material_operations.h"

#include <bit>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/materials/native_material_state.h"

namespace qel::native {
namespace {

std::uint32_t Word(const GuestReadWindow<GuestReader>& window, std::uint32_t address) {
  return kuv::LoadBE32(window.Bytes(address, 4));
}

// The decode's reads, noted for the kept list.
const std::uint8_t* Read(const NativeActivationDevice& reads, std::uint32_t address, std::uint64_t length) {
  return reads.ReadNoted(address, length, true);
}
template <typename Reads>
const std::uint8_t* Read(const Reads& reads, std::uint32_t address, std::uint64_t length) {
  return reads.ReadBytes(address, length);
}

template <typename Reads>
std::uint32_t ChainWord(const Reads& reads, std::uint32_t address, std::uint32_t offset) {
  return kuv::LoadBE32(Read(reads, NativeGuestOffset(address, offset), 4));
}

// The item array of a group: `count` items of `size` bytes, read at once.
const std::uint8_t* Items(const NativeActivationDevice& reads, std::uint32_t address, std::uint32_t count,
                          std::uint32_t size) {
  if (count == 0) return nullptr;
  const std::uint64_t length = std::uint64_t{count} * size;
  NativeGuestOffset(address, length - 1);
  return Read(reads, address, length);
}

void AddUpload(const NativeActivationDevice& reader, NativeActivationRecord& list, std::uint8_t pixel,
               std::uint32_t first, std::uint32_t source, std::uint32_t count) {
  if (first > 255 || count < 1 || std::uint64_t{first} + count > 256) {
    throw std::runtime_error("native activation constant range");
  }
  if (source == 0 || std::uint64_t{source} + std::uint64_t{count} * 16 > (std::uint64_t{1} << 32)) {
    throw std::runtime_error("invalid guest shader address");
  }
  // Only that the source can be read: its words are the upload's.
  const std::uint8_t* host = reader.ReadNoted(source, std::uint64_t{count} * 16, false);
  list.constants.push_back({pixel, first, source, count, host});
}

void ReadConstantGroup(const NativeActivationDevice& reader, const GuestReadWindow<GuestReader>& window, std::uint32_t material,
                       std::uint32_t group_offset, bool indirect, std::uint8_t pixel, NativeActivationRecord& list) {
  const std::uint32_t items = Word(window, material + group_offset);
  const std::uint32_t count = Word(window, material + group_offset + 8);
  if (count > kNativeMaterialItemLimit) throw std::runtime_error("native activation constant count");
  const std::uint8_t* bytes = Items(reader, items, count, 16);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* item = bytes + 16 * i;
    if (indirect) {
      // {address of the source word, not read, count, first}
      const std::uint32_t source = kuv::LoadBE32(Read(reader, kuv::LoadBE32(item), 4));
      AddUpload(reader, list, pixel, kuv::LoadBE32(item + 12), source, kuv::LoadBE32(item + 8));
    } else {
      // {first, source, not read, count}
      AddUpload(reader, list, pixel, kuv::LoadBE32(item), kuv::LoadBE32(item + 4), kuv::LoadBE32(item + 12));
    }
  }
}

std::array<std::uint32_t, 4> Descriptor(const std::uint8_t* words) {
  return {kuv::LoadBE32(words), kuv::LoadBE32(words + 4), kuv::LoadBE32(words + 8), kuv::LoadBE32(words + 12)};
}

std::uint32_t TextureCount(const GuestReadWindow<GuestReader>& window, std::uint32_t address) {
  const std::uint32_t count = Word(window, address);
  if (count > kNativeMaterialItemLimit) throw std::runtime_error("native activation texture count");
  return count;
}

std::uint32_t CheckedSlot(std::uint32_t slot) {
  if (slot > 15) throw std::runtime_error("native activation sampler slot");
  return slot;
}

}  // namespace

namespace {

struct ReaderReads {
  const GuestReader& reader;
  const std::uint8_t* ReadBytes(std::uint32_t address, std::uint64_t length) const {
    return reader.Bytes(address, length);
  }
};

template <typename Reads>
NativeMaterialShaderPair ShaderPair(const Reads& reader, const GuestReadWindow<GuestReader>& material_window,
                                    std::uint32_t material) {
  const std::uint32_t p = Word(material_window, material + 108);
  const std::uint32_t q = ChainWord(reader, p, 0);
  NativeMaterialShaderPair pair;
  pair.vertex = ChainWord(reader, q, 0);
  const std::uint32_t r = ChainWord(reader, q, 4);
  pair.pixel = ChainWord(reader, r, 4);
  return pair;
}

}  // namespace

NativeMaterialShaderPair ReadNativeMaterialShaderPair(const GuestReadWindow<GuestReader>& material_window,
                                                      std::uint32_t material) {
  return ShaderPair(ReaderReads{material_window.root_reader()}, material_window, material);
}

NativeMaterialSamplerOverride NativeDescriptorSamplerOverride(std::uint32_t slot,
                                                              const std::array<std::uint32_t, 4>& descriptor) {
  NativeMaterialSamplerOverride o;
  o.slot = slot;
  o.lod_bias = std::bit_cast<float>(descriptor[0]);
  o.mip_filter = descriptor[1];
  o.min_filter = descriptor[2];
  o.mag_filter = descriptor[3];
  return o;
}

void ReadNativeActivationRecord(const GuestReadWindow<GuestReader>& material_window, std::uint32_t material,
                                const NativeActivationDevice& device, NativeActivationRecord& record) {
  record.Clear();
  if (material >= 0xFFFFFF94u) ThrowNativeGuestOffsetOverflow();
  const NativeActivationDevice& reader = device;
  // Kept aside: the record holds a shader pair only once every list was read.
  const NativeMaterialShaderPair pair = ShaderPair(reader, material_window, material);

  ReadConstantGroup(reader, material_window, material, 0, false, 0, record);
  ReadConstantGroup(reader, material_window, material, 24, true, 0, record);
  ReadConstantGroup(reader, material_window, material, 36, false, 1, record);
  ReadConstantGroup(reader, material_window, material, 60, true, 1, record);

  const std::uint32_t local = Word(material_window, material + 72);
  const std::uint32_t local_count = TextureCount(material_window, material + 80);
  const std::uint8_t* local_items = Items(reader, local, local_count, 28);
  for (std::uint32_t i = 0; i < local_count; ++i) {
    // {not read, texture, slot, four descriptor words}
    const std::uint8_t* item = local_items + 28 * i;
    const std::uint32_t slot = CheckedSlot(kuv::LoadBE32(item + 8));
    record.textures.push_back({slot, kuv::LoadBE32(item + 4), slot, false, 0, Descriptor(item + 12)});
  }
  const std::uint32_t global = Word(material_window, material + 84);
  const std::uint32_t global_count = TextureCount(material_window, material + 92);
  const std::uint8_t* global_items = Items(reader, global, global_count, 8);
  for (std::uint32_t i = 0; i < global_count; ++i) {
    // {global node N, slot}; the node: texture at +28, descriptor at +32
    const std::uint8_t* item = global_items + 8 * i;
    const std::uint32_t node = kuv::LoadBE32(item);
    const std::uint32_t slot = CheckedSlot(kuv::LoadBE32(item + 4));
    const std::uint8_t* words = Read(reader, NativeGuestOffset(node, 28), 20);
    record.textures.push_back({slot, kuv::LoadBE32(words), slot, false, 0, Descriptor(words + 4)});
  }

  const std::uint32_t states = Word(material_window, material + 96);
  const std::uint32_t state_count = Word(material_window, material + 104);
  if (state_count > kNativeMaterialItemLimit) throw std::runtime_error("native activation state count");
  const std::uint8_t* state_items = Items(reader, states, state_count, 8);
  for (std::uint32_t i = 0; i < state_count; ++i) {
    const std::uint32_t id = kuv::LoadBE32(state_items + 8 * i);
    const std::uint32_t producer = GuestRenderStateProducerFor(id);
    if (kuv::LoadBE32(Read(device, device.At(56ull + id), 4)) != producer) {
      throw std::runtime_error("native activation state setter changed");
    }
    record.state_setters.push_back({id, producer, kuv::LoadBE32(state_items + 8 * i + 4)});
  }
  record.vertex_shader = pair.vertex;
  record.pixel_shader = pair.pixel;
}

}  // namespace qel::native
