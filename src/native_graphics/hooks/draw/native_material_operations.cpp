#include "native_graphics/hooks/draw/native_material_operations.h"

#include <bit>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"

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

void AddUpload(const NativeActivationDevice& reader, NativeMaterialOperations& list, std::uint8_t pixel, std::uint32_t first,
               std::uint32_t source, std::uint32_t count) {
  if (first > 255 || count < 1 || std::uint64_t{first} + count > 256) throw std::runtime_error("native activation constant range");
  NativeGuestOffset(source, std::uint64_t{count} * 16 - 1);
  // Only that the source can be read: its words are the upload's.
  const std::uint8_t* host = reader.ReadNoted(source, std::uint64_t{count} * 16, false);
  list.constantUploads.push_back({pixel, first, source, count, host});
}

void ReadConstantGroup(const NativeActivationDevice& reader, const GuestReadWindow<GuestReader>& window, std::uint32_t material,
                       std::uint32_t group_offset, bool indirect, std::uint8_t pixel, NativeMaterialOperations& list) {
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

NativeSamplerItem SamplerWords(std::uint32_t slot, const std::uint8_t* words) {
  NativeSamplerItem item;
  item.slot = slot;
  item.s1 = std::bit_cast<float>(kuv::LoadBE32(words));
  item.s2 = kuv::LoadBE32(words + 4);
  item.s3 = kuv::LoadBE32(words + 8);
  item.s4 = kuv::LoadBE32(words + 12);
  return item;
}

std::uint32_t TextureCount(const GuestReadWindow<GuestReader>& window, std::uint32_t address) {
  const std::uint32_t count = Word(window, address);
  if (count > kNativeMaterialItemLimit) throw std::runtime_error("native activation texture count");
  return count;
}

std::uint32_t CheckedSlot(std::uint32_t slot) {
  if (slot >= 16) throw std::runtime_error("native activation sampler slot");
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

void ReadNativeMaterialOperations(const NativeActivationDevice& device,
                                  const GuestReadWindow<GuestReader>& material_window, std::uint32_t material,
                                  NativeMaterialOperations& list) {
  list.Clear();
  const NativeActivationDevice& reader = device;
  const NativeMaterialShaderPair pair = ShaderPair(reader, material_window, material);
  list.vertexShader = pair.vertex;
  list.pixelShader = pair.pixel;

  ReadConstantGroup(reader, material_window, material, 0, false, 0, list);
  ReadConstantGroup(reader, material_window, material, 24, true, 0, list);
  ReadConstantGroup(reader, material_window, material, 36, false, 1, list);
  ReadConstantGroup(reader, material_window, material, 60, true, 1, list);

  const std::uint32_t direct = Word(material_window, material + 72);
  const std::uint32_t direct_count = TextureCount(material_window, material + 80);
  const std::uint8_t* direct_items = Items(reader, direct, direct_count, 28);
  for (std::uint32_t i = 0; i < direct_count; ++i) {
    // {not read, texture, slot, four sampler words}
    const std::uint8_t* item = direct_items + 28 * i;
    const std::uint32_t slot = CheckedSlot(kuv::LoadBE32(item + 8));
    list.textureOperations.push_back({slot, kuv::LoadBE32(item + 4), SamplerWords(slot, item + 12)});
  }
  const std::uint32_t shared = Word(material_window, material + 84);
  const std::uint32_t shared_count = TextureCount(material_window, material + 92);
  const std::uint8_t* shared_items = Items(reader, shared, shared_count, 8);
  for (std::uint32_t i = 0; i < shared_count; ++i) {
    // {shared texture record, slot}; the record: texture at +28, words at +32
    const std::uint8_t* item = shared_items + 8 * i;
    const std::uint32_t record = kuv::LoadBE32(item);
    const std::uint32_t slot = CheckedSlot(kuv::LoadBE32(item + 4));
    const std::uint8_t* words = Read(reader, NativeGuestOffset(record, 28), 20);
    list.textureOperations.push_back({slot, kuv::LoadBE32(words), SamplerWords(slot, words + 4)});
  }

  const std::uint32_t states = Word(material_window, material + 96);
  const std::uint32_t state_count = Word(material_window, material + 104);
  if (state_count > kNativeMaterialItemLimit) throw std::runtime_error("native activation state count");
  const std::uint8_t* state_items = Items(reader, states, state_count, 8);
  for (std::uint32_t i = 0; i < state_count; ++i) {
    const std::uint32_t offset = kuv::LoadBE32(state_items + 8 * i);
    const std::uint32_t producer = GuestRenderStateProducerFor(offset);
    if (kuv::LoadBE32(Read(device, device.At(56ull + offset), 4)) != producer) {
      throw std::runtime_error("native activation state setter changed");
    }
    list.stateOperations.push_back({offset, producer, kuv::LoadBE32(state_items + 8 * i + 4)});
  }
}

}  // namespace qel::native
