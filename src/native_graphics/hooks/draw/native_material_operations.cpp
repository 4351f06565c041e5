/*
 * Reads big-endian guest data for a material: its shader pair, a sampler override made from a
 * texture descriptor, and the whole activation record. The material's own bytes come through the
 * caller's window, and pointers that lead out of it are followed through the window's root reader
 * or the activation device. The record's decoding is left to ReadNativeActivationRecordInto, which
 * is handed a reader that tries the window before the device.
 */
#include "native_graphics/hooks/draw/native_material_operations.h"

#include <bit>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/hooks/draw/native_activation_readers.h"
#include "native_graphics/materials/native_material_state.h"

namespace qel::native {
namespace {

std::uint32_t Word(const GuestReadWindow<GuestReader>& window, std::uint32_t address) {
  return kuv::LoadBE32(window.Bytes(address, 4));
}

template <typename Reads>
const std::uint8_t* Read(const Reads& reads, std::uint32_t address, std::uint64_t length) {
  return reads.ReadBytes(address, length);
}

// One step along a pointer chain. NativeGuestOffset checks the sum, so an address near 2^32 throws
// instead of wrapping round to low guest memory.
template <typename Reads>
std::uint32_t ChainWord(const Reads& reads, std::uint32_t address, std::uint32_t offset) {
  return kuv::LoadBE32(Read(reads, NativeGuestOffset(address, offset), 4));
}

}  // namespace

namespace {

// Gives the guest reader the ReadBytes name that the chain templates call. It holds a reference
// only, so it must not outlive the reader.
struct ReaderReads {
  const GuestReader& reader;
  const std::uint8_t* ReadBytes(std::uint32_t address, std::uint64_t length) const {
    return reader.Bytes(address, length);
  }
};

template <typename Reads>
NativeMaterialShaderPair ShaderPair(const Reads& reader, const GuestReadWindow<GuestReader>& material_window,
                                    std::uint32_t material) {
  // The last word of the 112-byte record, and the only one taken from the window.
  const std::uint32_t p = Word(material_window, material + 108);
  const std::uint32_t q = ChainWord(reader, p, 0);
  NativeMaterialShaderPair pair;
  pair.vertex = ChainWord(reader, q, 0);
  // The pixel side takes the second word at both steps where the vertex side takes the first: with
  // p = 0x1000, r is read at 0x1004 and the shader at r + 4.
  const std::uint32_t r = ChainWord(reader, p, 4);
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
  // The word holds float bits: 0x3F800000 becomes 1.0, where a numeric conversion would give
  // 1065353216.
  o.lod_bias = std::bit_cast<float>(descriptor[0]);
  o.mip_filter = descriptor[1];
  o.min_filter = descriptor[2];
  o.mag_filter = descriptor[3];
  return o;
}

namespace {

// The activation's reads: the material's 112 bytes through its window,
// every other range through the device, noted for the kept list.
struct ActivationWindowReader {
  const GuestReadWindow<GuestReader>& window;
  const NativeActivationDevice& device;
  const std::uint8_t* Bytes(std::uint32_t address, std::uint64_t length) const {
    if (const std::uint8_t* bytes = window.Hit(address, length)) return bytes;
    return device.ReadNoted(address, length, true);
  }
  // Only that the range can be read: its words are an upload's.
  const std::uint8_t* Probe(std::uint32_t address, std::uint64_t length) const {
    // Skips the window even for a range inside it, so the probe is always put to the device.
    return device.ReadNoted(address, length, false);
  }
};

}  // namespace

void ReadNativeActivationRecord(const GuestReadWindow<GuestReader>& material_window, std::uint32_t material,
                                const NativeActivationDevice& device, NativeActivationRecord& record) {
  ReadNativeActivationRecordInto(ActivationWindowReader{material_window, device}, material, device.device(), record);
}

}  // namespace qel::native
