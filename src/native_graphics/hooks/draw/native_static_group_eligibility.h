#pragma once

// Whether a static group's material activation can be reproduced on the
// host without running the guest: everything it reads is read through the
// activation readers and proved not written by the activation itself nor
// lying on the guest stack page. One algorithm over the reader kind.

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "native_graphics/backend/native_render_state.h"
#include "native_graphics/hooks/draw/native_activation_readers.h"
#include "native_graphics/materials/native_static_group_eligibility.h"

namespace qel::native {

namespace eligibility_detail {

inline constexpr std::uint32_t kDeviceExtent = 13520;
inline constexpr std::uint32_t kSetterTable = 56;
inline constexpr std::uint32_t kSetterTableSize = 344;
inline constexpr std::uint32_t kRetirementQueue = 0x2A1C;
inline constexpr std::uint32_t kTextureSlots = 0x2FF0;
inline constexpr std::array<std::uint32_t, 4> kResourceWords = {0x2F9C, 0x2F84, 0x3084, 0x3080};

[[noreturn]] inline void Overflow() { throw std::runtime_error("guest shader reference overflow"); }

inline std::uint32_t At(std::uint32_t base, std::uint64_t offset) {
  if (std::uint64_t{base} + offset > 0xFFFFFFFFull) Overflow();
  return static_cast<std::uint32_t>(base + offset);
}

inline bool AnyOverlap(std::span<const NativeGuestRange> a, std::span<const NativeGuestRange> b) {
  for (const NativeGuestRange& x : a) {
    for (const NativeGuestRange& y : b) {
      if (NativeGuestRangesOverlap(x, y)) return true;
    }
  }
  return false;
}

}  // namespace eligibility_detail

// The reason (0 eligible, 1..6 as the static-group eligibility reasons);
// with `out` and reason 0 the reads, pointer words and retirement word move
// into it. Throws for address wrap and for the setters', resource words' and
// texture words' failures, which the callers take as their own decline.
template <typename Reader>
std::uint32_t EvaluateNativeStaticGroupEligibility(const Reader& reader, std::uint32_t device,
                                                   std::uint32_t stack_top, const NativeGroupGeometry& geometry,
                                                   NativeStaticGroupEligibility* out = nullptr) {
  namespace d = eligibility_detail;
  const NativeGroupGeometry& g = geometry;
  if (g.vertex_buffer == 0 || g.index_buffer == 0 || g.declaration == 0 || g.material == 0 || g.index_count == 0 ||
      g.index_count % 3 != 0 || g.stride < 1 || g.stride > 2048 || g.stride % 4 != 0) {
    return kStaticGroupGeometryUnusable;
  }
  if (device % 16 != 0 || stack_top < 4096) return kStaticGroupDeviceOrStack;
  if (device >= 0xFFFFFFC8u) d::Overflow();

  // Step 2: the activation record, the setter table excluded.
  std::vector<NativeGuestRange> reads;
  NativeActivationRecord record;
  {
    const RecordingGuestReader<Reader> recording{reader, reads, device + d::kSetterTable, d::kSetterTableSize};
    try {
      record = ReadNativeActivationRecord(recording, g.material, device);
    } catch (const std::exception&) {
      return kStaticGroupActivationUnreadable;
    }
  }
  if (record.pixel_shader == 0 || record.vertex_shader == 0 || record.vertex_shader != g.vertex_shader_source) {
    return kStaticGroupGeometryUnusable;
  }

  // Step 3: render state and samplers; device reads to Y, the rest to R.
  std::vector<NativeGuestRange> state_reads;
  NativeMaterialState state;
  {
    const RecordingGuestReader<Reader> recording{reader, state_reads, 0, 0};
    try {
      state = ReadNativeMaterialStateVia(recording, device);
    } catch (const std::exception&) {
      return kStaticGroupDeviceState;
    }
    try {
      for (std::uint32_t slot = 0; slot < 16; ++slot) ReadNativeSamplerStateVia(recording, device, slot);
    } catch (const std::exception&) {
      return kStaticGroupActivationUnreadable;
    }
  }
  std::vector<NativeGuestRange> device_reads;
  for (const NativeGuestRange& r : state_reads) {
    (static_cast<std::uint32_t>(r.address - device) < d::kDeviceExtent ? device_reads : reads).push_back(r);
  }

  // Step 4: the setters' device stores.
  std::vector<NativeGuestRange> written;
  for (const NativeActivationStateSetter& setter : record.state_setters) {
    NativeMaterialState copy = state;
    const NativeMaterialStateWrites writes = BuildNativeMaterialStateWrites(copy, setter.id, setter.value, 0, 0);
    if (!writes.valid) return kStaticGroupActivationUnreadable;
    for (const auto& pair : writes.writes()) written.push_back({d::At(device, pair.offset), 4});
    state.DecodeNativeMaterialStateOverride(setter.id, setter.value);
  }

  // Step 5.
  try {
    TranslateGuestBlendRasterState(state.Words());
  } catch (const std::exception&) {
    return kStaticGroupDeviceState;
  }

  // Step 6: shader defaults may not land on a device word read above.
  std::uint64_t extent = d::kDeviceExtent;
  for (const auto& [source, pixel] : {std::pair{g.vertex_shader_source, false}, std::pair{record.pixel_shader, true}}) {
    const NativeShaderDefaults defaults = ReadNativeShaderDefaultsVia(reader, source, pixel, false);
    for (const NativeShaderDefaultEntry& entry : defaults.entries) {
      const NativeGuestRange target{static_cast<std::uint32_t>(std::uint64_t{device} + 1024 + entry.offset), 4};
      if (std::uint64_t{device} + 1028 + entry.offset > 0x100000000ull) d::Overflow();
      for (const NativeGuestRange& y : device_reads) {
        if (NativeGuestRangesOverlap(target, y)) return kStaticGroupDeviceState;
      }
      extent = std::max<std::uint64_t>(extent, std::uint64_t{entry.offset} + 1028);
    }
  }

  // Step 7.
  written.push_back({device, extent});
  written.push_back({stack_top - 4096, 4096});

  // Step 8: resource words the activation replaces.
  std::vector<std::uint32_t> pointer_words;
  std::optional<std::uint32_t> retirement;
  const auto retirement_queue = [&] {
    if (!retirement) retirement = ReadGuestWordVia(reader, d::At(device, d::kRetirementQueue));
    return *retirement;
  };
  for (const std::uint32_t offset : d::kResourceWords) {
    const std::uint32_t address = d::At(device, offset);
    pointer_words.push_back(address);
    const std::uint32_t word = ReadGuestWordVia(reader, address);
    if (word == 0) continue;
    if (retirement_queue() == 0) return kStaticGroupNoRetirementQueue;
    if (word >= 0xFFFFFFF8u) d::Overflow();
    written.push_back({word + 8, 4});
  }

  // Step 9: texture bindings, in record order.
  std::array<std::optional<std::uint32_t>, 16> notes{};
  std::uint8_t texture_replaced = 0;
  for (const NativeActivationTexture& binding : record.textures) {
    if (binding.slot > 15) return kStaticGroupActivationUnreadable;
    const std::uint32_t slot_word = d::At(device, d::kTextureSlots + 4ull * binding.slot);
    written.push_back({d::At(device, 1024 + 24ull * binding.slot), 24});
    written.push_back({slot_word, 4});
    written.push_back({d::At(device, 16), 8});
    const std::uint32_t replaced = notes[binding.slot] ? *notes[binding.slot] : ReadGuestWordVia(reader, slot_word);
    if (!notes[binding.slot]) pointer_words.push_back(slot_word);
    if (replaced != 0) {
      if (retirement_queue() == 0) return kStaticGroupNoRetirementQueue;
      written.push_back({d::At(replaced, 8), 4});
      if (notes[binding.slot]) texture_replaced = 1;
    }
    if (binding.texture != 0) reads.push_back({d::At(binding.texture, 28), 24});
    notes[binding.slot] = binding.texture;
  }

  // Step 10.
  if (d::AnyOverlap(reads, written)) return kStaticGroupReadsWritten;
  if (out != nullptr) {
    out->reads = std::move(reads);
    out->pointer_words = std::move(pointer_words);
    out->retirement_word = device + d::kRetirementQueue;
    out->texture_replaced = texture_replaced;
  }
  return kStaticGroupEligible;
}

}  // namespace qel::native
