#pragma once

// The model hooks' use of the tracked-object registry: a constructed model
// buffer is tracked under its guest address while its native record lives,
// and forgotten when the guest cleans it up. A lookup of an address that
// was never tracked answers without the mutex.

#include <cstdint>
#include <memory>

#include "native_graphics/bridge/native_tracked_object_registry.h"

namespace qel::native {

// Tracks `address` (again: the entry's record is replaced) with `record`.
void TrackNativeModelObject(NativeTrackedObjectRegistry& registry, std::uint32_t address,
                            std::shared_ptr<void> record);
// Drops the address's entry, its data and its owner links; records a
// release event while event recording is on. False when it was not tracked.
bool ForgetNativeModelObject(NativeTrackedObjectRegistry& registry, std::uint32_t address);
bool IsNativeModelObjectTracked(NativeTrackedObjectRegistry& registry, std::uint32_t address);

}  // namespace qel::native
