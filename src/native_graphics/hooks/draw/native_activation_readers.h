#pragma once

// The activation object's readers as one algorithm over the reader kind:
// the plain GuestReader, a GuestReaderCapture that keeps the bytes it saw,
// and a RecordingGuestReader that notes the guest ranges it read. Every
// guest access goes through the reader given; the caller's guest thread.

#include <array>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_read_capture.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/hooks/draw/native_draw_device_reads.h"
#include "native_graphics/hooks/draw/native_material_operations.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/hooks/draw/native_material_sampler_state.h"
#include "native_graphics/hooks/draw/native_shader_defaults.h"
#include "native_graphics/materials/native_static_group_eligibility.h"

namespace qel::native {

// A guest range one reader read.
using NativeGuestReadRange = NativeGuestRange;

// A GuestReader whose every read is also appended to a capture. Both are
// borrowed.
struct GuestReaderCapture {
  const GuestReader& reader;
  GuestReadCapture& capture;

  const std::uint8_t* Bytes(std::uint32_t address, std::uint64_t length) const {
    const std::uint8_t* bytes = reader.Bytes(address, length);
    capture.Append(address, bytes, length);
    return bytes;
  }
};

// Notes every range read through it, except those wholly inside the
// excluded window (a window of size 0 excludes nothing).
template <typename Inner>
struct RecordingGuestReader {
  const Inner& inner;
  std::vector<NativeGuestReadRange>& ranges;
  std::uint32_t window_base = 0;
  std::uint64_t window_size = 0;

  void Require(std::uint32_t address, std::uint64_t length) const {
    const bool inside = window_size != 0 && address >= window_base && address - window_base <= window_size &&
                        window_size - (address - window_base) >= length;
    if (!inside) ranges.push_back({address, length});
  }
  const std::uint8_t* Bytes(std::uint32_t address, std::uint64_t length) const {
    Require(address, length);
    return inner.Bytes(address, length);
  }
};

// Word readers over a reader.
template <typename Reader>
std::uint32_t ReadGuestWordVia(const Reader& reader, std::uint32_t address) {
  return kuv::LoadBE32(reader.Bytes(address, 4));
}
template <typename Reader>
std::array<std::uint32_t, 3> ReadGuestWords3Via(const Reader& reader, std::uint32_t address) {
  return ReadGuestWordsVia<Reader, 3>(reader, address);
}
template <typename Reader>
std::array<std::uint32_t, 4> ReadGuestWords4Via(const Reader& reader, std::uint32_t address) {
  return ReadGuestWordsVia<Reader, 4>(reader, address);
}
// The first word in the low half.
template <typename Reader>
std::uint64_t ReadGuestWordPairVia(const Reader& reader, std::uint32_t address) {
  const auto words = ReadGuestWordsVia<Reader, 2>(reader, address);
  return std::uint64_t{words[0]} | std::uint64_t{words[1]} << 32;
}

template <typename Reader>
std::array<std::uint32_t, 4> ReadGuestPixelSamplerSlotVia(const Reader& reader, std::uint32_t device,
                                                          std::uint32_t slot) {
  return ReadGuestPixelSamplerSlot(reader, device, slot);
}

template <typename Reader>
NativeMaterialState ReadNativeMaterialStateVia(const Reader& reader, std::uint32_t device) {
  if (ReadGuestWordVia(reader, kGuestColorScaleAddress) != kGuestColorScaleBits) {
    throw std::runtime_error("native material color scale changed");
  }
  // The last word read ends at +0x2F9C: a device that wraps is refused
  // before any of its words.
  NativeGuestOffset(device, 0x2F9Bu);
  return ReadNativeMaterialStateFromWords(
      [&](std::uint32_t offset) { return ReadGuestWordVia(reader, NativeGuestOffset(device, offset)); });
}

template <typename Reader>
NativeMaterialSamplerState ReadNativeSamplerStateVia(const Reader& reader, std::uint32_t device,
                                                     std::uint32_t slot) {
  if (slot > 15) throw std::runtime_error("native material sampler slot exceeds pixel-stage range");
  const auto fetch = ReadGuestPixelSamplerSlotVia(reader, device, slot);
  return ReadNativeMaterialSamplerStateWith(
      device, slot, fetch, [&](std::uint32_t address) { return *reader.Bytes(address, 1); },
      [&](std::uint32_t address) { return ReadGuestWordVia(reader, address); });
}

template <typename Reader>
NativeShaderDefaults ReadNativeShaderDefaultsVia(const Reader& reader, std::uint32_t source, bool pixel,
                                                 bool windowed) {
  NativeShaderDefaults result;
  ReadNativeShaderDefaultsWith(reader, source, pixel, result, windowed);
  return result;
}

namespace activation_reader_detail {

template <typename Reader>
std::uint32_t Chain(const Reader& reader, std::uint32_t address, std::uint64_t offset) {
  return ReadGuestWordVia(reader, NativeGuestOffset(address, offset));
}

template <typename Reader>
const std::uint8_t* Items(const Reader& reader, std::uint32_t address, std::uint32_t count, std::uint32_t size) {
  if (count == 0) return nullptr;
  const std::uint64_t length = std::uint64_t{count} * size;
  NativeGuestOffset(address, length - 1);
  return reader.Bytes(address, length);
}

// A range the record only needs readable (its bytes are the upload's): a
// reader that tells such reads apart has Probe.
template <typename Reader>
const std::uint8_t* Readable(const Reader& reader, std::uint32_t address, std::uint64_t length) {
  if constexpr (requires { reader.Probe(address, length); }) {
    return reader.Probe(address, length);
  } else {
    return reader.Bytes(address, length);
  }
}

template <typename Reader>
void Upload(const Reader& reader, NativeActivationRecord& record, std::uint8_t pixel, std::uint32_t first,
            std::uint32_t source, std::uint32_t count) {
  if (first > 255 || count < 1 || std::uint64_t{first} + count > 256) {
    throw std::runtime_error("native activation constant range");
  }
  if (source == 0 || std::uint64_t{source} + std::uint64_t{count} * 16 > (std::uint64_t{1} << 32)) {
    throw std::runtime_error("invalid guest shader address");
  }
  const std::uint8_t* host = Readable(reader, source, std::uint64_t{count} * 16);
  record.constants.push_back({pixel, first, source, count, host});
}

template <typename Reader>
void ConstantGroup(const Reader& reader, std::uint32_t material, std::uint32_t group, bool indirect,
                   std::uint8_t pixel, NativeActivationRecord& record) {
  const std::uint32_t items = Chain(reader, material, group);
  const std::uint32_t count = Chain(reader, material, group + 8);
  if (count > kNativeMaterialItemLimit) throw std::runtime_error("native activation constant count");
  const std::uint8_t* bytes = Items(reader, items, count, 16);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* item = bytes + 16 * i;
    if (indirect) {
      const std::uint32_t source = ReadGuestWordVia(reader, kuv::LoadBE32(item));
      Upload(reader, record, pixel, kuv::LoadBE32(item + 12), source, kuv::LoadBE32(item + 8));
    } else {
      Upload(reader, record, pixel, kuv::LoadBE32(item), kuv::LoadBE32(item + 4), kuv::LoadBE32(item + 12));
    }
  }
}

inline std::uint32_t Slot(std::uint32_t slot) {
  if (slot > 15) throw std::runtime_error("native activation sampler slot");
  return slot;
}

inline std::array<std::uint32_t, 4> Descriptor(const std::uint8_t* words) {
  return {kuv::LoadBE32(words), kuv::LoadBE32(words + 4), kuv::LoadBE32(words + 8), kuv::LoadBE32(words + 12)};
}

template <typename Reader>
std::uint32_t TextureCount(const Reader& reader, std::uint32_t address) {
  const std::uint32_t count = ReadGuestWordVia(reader, address);
  if (count > kNativeMaterialItemLimit) throw std::runtime_error("native activation texture count");
  return count;
}

}  // namespace activation_reader_detail

// The activation record of material M into `record` (cleared first, its
// lists' capacity kept), every access through `reader`; the messages are
// that reader's. The shader pair is stored only once every list was read.
template <typename Reader>
void ReadNativeActivationRecordInto(const Reader& reader, std::uint32_t material, std::uint32_t device,
                                    NativeActivationRecord& record) {
  namespace d = activation_reader_detail;
  record.Clear();
  if (material >= 0xFFFFFF94u) ThrowNativeGuestOffsetOverflow();
  // The pass's first word names the vertex object, its second the pixel
  // object (shader at +4): what the bridge's observation binds as well.
  const std::uint32_t pass = d::Chain(reader, material, 108);
  const std::uint32_t vertex = d::Chain(reader, d::Chain(reader, pass, 0), 0);
  const std::uint32_t pixel = d::Chain(reader, d::Chain(reader, pass, 4), 4);

  d::ConstantGroup(reader, material, 0, false, 0, record);
  d::ConstantGroup(reader, material, 24, true, 0, record);
  d::ConstantGroup(reader, material, 36, false, 1, record);
  d::ConstantGroup(reader, material, 60, true, 1, record);

  const std::uint32_t local = d::Chain(reader, material, 72);
  const std::uint32_t local_count = d::TextureCount(reader, material + 80);
  const std::uint8_t* local_items = d::Items(reader, local, local_count, 28);
  for (std::uint32_t i = 0; i < local_count; ++i) {
    // {not read, texture, slot, four descriptor words}
    const std::uint8_t* item = local_items + 28 * i;
    const std::uint32_t slot = d::Slot(kuv::LoadBE32(item + 8));
    record.textures.push_back({slot, kuv::LoadBE32(item + 4), slot, false, 0, d::Descriptor(item + 12)});
  }
  const std::uint32_t global = d::Chain(reader, material, 84);
  const std::uint32_t global_count = d::TextureCount(reader, material + 92);
  const std::uint8_t* global_items = d::Items(reader, global, global_count, 8);
  for (std::uint32_t i = 0; i < global_count; ++i) {
    // {global node N, slot}; the node: texture at +28, descriptor at +32
    const std::uint8_t* item = global_items + 8 * i;
    const std::uint32_t slot = d::Slot(kuv::LoadBE32(item + 4));
    const std::uint8_t* words = reader.Bytes(NativeGuestOffset(kuv::LoadBE32(item), 28), 20);
    record.textures.push_back({slot, kuv::LoadBE32(words), slot, false, 0, d::Descriptor(words + 4)});
  }

  const std::uint32_t states = d::Chain(reader, material, 96);
  const std::uint32_t state_count = d::Chain(reader, material, 104);
  if (state_count > kNativeMaterialItemLimit) throw std::runtime_error("native activation state count");
  const std::uint8_t* state_items = d::Items(reader, states, state_count, 8);
  for (std::uint32_t i = 0; i < state_count; ++i) {
    const std::uint32_t id = kuv::LoadBE32(state_items + 8 * i);
    const std::uint32_t producer = GuestRenderStateProducerFor(id);
    if (d::Chain(reader, device, 56ull + id) != producer) {
      throw std::runtime_error("native activation state setter changed");
    }
    record.state_setters.push_back({id, producer, kuv::LoadBE32(state_items + 8 * i + 4)});
  }
  record.vertex_shader = vertex;
  record.pixel_shader = pixel;
}

template <typename Reader>
NativeActivationRecord ReadNativeActivationRecord(const Reader& reader, std::uint32_t material,
                                                  std::uint32_t device) {
  NativeActivationRecord record;
  ReadNativeActivationRecordInto(reader, material, device, record);
  return record;
}

}  // namespace qel::native
