/*
 * Works out what a run of state setters leaves on the device, and guards the start of geometry and
 * material handoffs. Each setter is first turned into device writes, then applied to the running
 * state, and its writes and id are folded into one result. The Begin functions refuse a handoff
 * while an earlier one is still marked pending.
 */
#include "native_graphics/materials/native_static_group_eligibility.h"

#include <algorithm>
#include <stdexcept>

namespace qel::native {
namespace {

constexpr std::uint32_t kScissorCallbackId = 200;

// Keeps each id once, at the place of its last use: 5, 7, 5 leaves 7, 5.
void NoteAppliedId(std::vector<std::uint32_t>& ids, std::uint32_t id) {
  std::erase(ids, id);
  ids.push_back(id);
}

// Offsets 16 to 28 are the high and low halves of two 64-bit dirty masks and are ORed together, so
// no earlier bit is lost. Value 1 at offset 16 sets bit 32 of dirty_mask1. For other offsets the
// last value wins, at the position of the first write.
void NoteDeviceWord(NativeStaticWorldHandoff& handoff, std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case 16: handoff.dirty_mask1 |= std::uint64_t{value} << 32; return;
    case 20: handoff.dirty_mask1 |= value; return;
    case 24: handoff.dirty_mask2 |= std::uint64_t{value} << 32; return;
    case 28: handoff.dirty_mask2 |= value; return;
    default: break;
  }
  const auto found = std::ranges::find(handoff.device_words, offset, &NativeStaticWorldHandoff::DeviceWord::offset);
  if (found != handoff.device_words.end()) {
    found->value = value;
  } else {
    handoff.device_words.push_back({offset, value});
  }
}

}  // namespace

NativeStaticWorldHandoff BuildNativeStaticWorldHandoff(NativeMaterialState& state,
                                                       std::span<const NativeStateSetterList> lists) {
  NativeStaticWorldHandoff handoff;
  for (const NativeStateSetterList& list : lists) {
    for (const NativeMaterialStateOverride& setter : list) {
      // The writes are worked out on a copy, so a setter refused below has not touched `state`.
      NativeMaterialState copy = state;
      const NativeMaterialStateWrites writes = BuildNativeMaterialStateWrites(copy, setter.id, setter.value, 0, 0);
      // Writes that come back not valid raise the same error as the scissor id.
      if (setter.id == kScissorCallbackId || !writes.valid) {
        throw std::runtime_error("native static world handoff has a scissor state callback");
      }
      // Applied before the next setter is looked at, whose writes are then built from a state that
      // includes this one.
      state.DecodeNativeMaterialStateOverride(setter.id, setter.value);
      for (const auto& pair : writes.writes()) NoteDeviceWord(handoff, pair.offset, pair.value);
      NoteAppliedId(handoff.applied_ids, setter.id);
    }
  }
  handoff.state = state;
  return handoff;
}

void BeginNativeGeometryHandoff(NativeGeometryHandoff& handoff, const NativeGroupGeometry& geometry) {
  if (handoff.pending != 0) throw std::runtime_error("native geometry handoff already pending");
  handoff.geometry = geometry;
  handoff.pending = 1;
  handoff.geometry_retired = 0;
  handoff.draw_tail_pending = 0;
}

void BeginNativeMaterialHandoff(NativeMaterialHandoff& handoff) {
  // The two markers are set together but tested separately, so either one still set blocks a new
  // handoff.
  if (handoff.activation_pending != 0 || handoff.final_instance_restore_pending != 0) {
    throw std::runtime_error("native material handoff already pending");
  }
  handoff.activation_pending = 1;
  handoff.final_instance_restore_pending = 1;
}

}  // namespace qel::native
