#pragma once

// Steps the native resource setters share (stream, index and texture):
// the byte-swapped device stores, and the ways out that leave a call to
// the guest's own setter.

#include <atomic>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/hooks/resources/resource_hook_gates.h"

namespace qel::native {

// The device record's words the setters touch, checked writable as one
// range, [device, device + kNativeDeviceRecordExtent); 8-aligned for the
// dirty mask word.
inline std::uint8_t* ResolveDeviceRecord(const GuestReader& reader, std::uint32_t device) {
  GuestOffset(device, kNativeDeviceRecordExtent);
  if (device % 8 != 0) throw std::runtime_error("native guest write destination is not aligned");
  return ResolveGuestWriteBytes(reader, device, kNativeDeviceRecordExtent, 4);
}

// The dirty mask word ORed with `bits` (one 8-byte store).
inline void OrGuestDirtyMask(std::uint8_t* mask, std::uint64_t bits) {
  ExchangeGuestU64(mask, kuv::LoadBE64(mask) | bits);
}

// One byte of a device record, stored inside the aligned word that holds it.
struct GuestByteStore {
  std::uint8_t* word = nullptr;
  std::uint32_t lane = 0;
  void Store(std::uint8_t value) const { std::atomic_ref<std::uint8_t>(word[lane]).exchange(value); }
};

// A queue refill answered a cursor the queue cannot take after the call's
// first stores: the guest's setter runs the whole call on the caller's
// registers (writing the same words again and retiring the old resource
// itself), then the failure is told at the boundary's rate.
inline void FinishThroughGuestSetter(OverrideCall& call, const std::string& what) {
  call.CallOriginal();
  NoteOverrideFailureAfterGuestRoutine(call.site(), what);
}

// A binding into the device maps once the guest words stand, while the
// native path is on and the renderer runs; a failure is told, never thrown.
template <class Record>
void RecordSetterBinding(GuestOverride& site, Record&& record) noexcept {
  if (NativeOverridesStopped() || NativeOverridesClosing() || !ShaderBridgeGateOpen()) return;
  try {
    record();
  } catch (const std::exception& error) {
    NoteOverrideFailureAfterGuestRoutine(site, error.what());
  } catch (...) {
    NoteOverrideFailureAfterGuestRoutine(site, "unknown exception");
  }
}

}  // namespace qel::native
