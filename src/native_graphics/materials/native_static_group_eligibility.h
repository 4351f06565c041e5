#pragma once

// What a static group's native execution must prove and hand back: the
// result of the eligibility test (the ranges its activation reads and the
// device words naming resources it replaces), the device and render state
// an activation leaves behind, and the scene queue's pending handoffs.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "native_graphics/materials/native_material_state.h"

namespace qel::native {

class GuestReader;

// Vertex buffer, index buffer, declaration, stride in bytes, index count,
// material (activation object), vertex shader source.
struct NativeGroupGeometry {
  std::uint32_t vertex_buffer = 0;
  std::uint32_t index_buffer = 0;
  std::uint32_t declaration = 0;
  std::uint32_t stride = 0;
  std::uint32_t index_count = 0;
  std::uint32_t material = 0;
  std::uint32_t vertex_shader_source = 0;
  friend bool operator==(const NativeGroupGeometry&, const NativeGroupGeometry&) = default;
};
static_assert(sizeof(NativeGroupGeometry) == 28);

struct NativeGuestRange {
  std::uint32_t address = 0;
  std::uint64_t length = 0;
  friend bool operator==(const NativeGuestRange&, const NativeGuestRange&) = default;
};
static_assert(sizeof(NativeGuestRange) == 16);

// [a, a + m) and [b, b + n) in 64 bits.
inline bool NativeGuestRangesOverlap(const NativeGuestRange& a, const NativeGuestRange& b) {
  return std::uint64_t{a.address} < std::uint64_t{b.address} + b.length &&
         std::uint64_t{b.address} < std::uint64_t{a.address} + a.length;
}

enum NativeStaticGroupEligibilityReason : std::uint32_t {
  kStaticGroupEligible = 0,
  kStaticGroupGeometryUnusable = 1,
  kStaticGroupActivationUnreadable = 2,
  kStaticGroupDeviceOrStack = 3,
  kStaticGroupNoRetirementQueue = 4,
  kStaticGroupReadsWritten = 5,
  kStaticGroupDeviceState = 6,
};

struct NativeStaticGroupEligibility {
  std::vector<NativeGuestRange> reads;
  std::vector<std::uint32_t> pointer_words;
  std::uint32_t retirement_word = 0;
  std::uint8_t texture_replaced = 0;

  // Whether a cached result still holds under stack top `stack_top`; a
  // read failure gives false. The guest thread; no lock.
  bool StillHolds(const GuestReader& reader, std::uint32_t stack_top) const;
};

struct NativeStaticWorldHandoff {
  struct DeviceWord {
    std::uint32_t offset = 0;
    std::uint32_t value = 0;
    friend bool operator==(const DeviceWord&, const DeviceWord&) = default;
  };
  std::vector<DeviceWord> device_words;
  std::uint64_t dirty_mask1 = 0;
  std::uint64_t dirty_mask2 = 0;
  std::vector<std::uint32_t> applied_ids;
  NativeMaterialState state;
};

using NativeStateSetterList = std::span<const NativeMaterialStateOverride>;

// Applies the lists in order to `state` and answers what they leave on the
// device. Throws "native static world handoff has a scissor state callback"
// for id 200, leaving the setters before it applied.
NativeStaticWorldHandoff BuildNativeStaticWorldHandoff(NativeMaterialState& state,
                                                       std::span<const NativeStateSetterList> lists);

struct NativeGeometryHandoff {
  NativeGroupGeometry geometry;
  std::uint8_t pending = 0;
  std::array<std::uint8_t, 3> pad{};
  std::uint8_t geometry_retired = 0;
  std::uint8_t draw_tail_pending = 0;
};

struct NativeMaterialHandoff {
  std::uint8_t activation_pending = 0;
  std::uint8_t final_instance_restore_pending = 0;
};

// "native geometry handoff already pending" when begun twice; changes
// nothing then.
void BeginNativeGeometryHandoff(NativeGeometryHandoff& handoff, const NativeGroupGeometry& geometry);
// "native material handoff already pending" when either marker is set.
void BeginNativeMaterialHandoff(NativeMaterialHandoff& handoff);

}  // namespace qel::native
