#pragma once

// The guest side of the owned render state: the setter overrides publish
// the words their setter wrote, and the audits read the live words.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "native_graphics/materials/native_render_state_ownership.h"

namespace qel::native {

class GuestReader;

// After a guest setter ran: copies the words the setter owns from the guest
// device into the device's record. Takes `bridge_mutex` (timed). Never
// throws: a failure is one error line and stores nothing.
void PublishNativeRenderStateWith(std::mutex& bridge_mutex, NativeOwnedRenderStateTable& table,
                                  const GuestReader& reader, std::uint32_t device, std::uint32_t producer);

// Whether the setters publish at all (an audit or the owned state is on,
// and the shader bridge gate).
bool NativeRenderStatePublicationWanted();
// The same publication with the bridge mutex already held.
void PublishNativeRenderStateLocked(NativeOwnedRenderStateTable& table, const GuestReader& reader, std::uint32_t device,
                                    std::uint32_t producer);

// The same with the six values already read and converted (as
// ReadLiveRenderState gives them).
// For several setters in order.
void PublishNativeRenderStateValuesLocked(NativeOwnedRenderStateTable& table, std::uint32_t device,
                                          std::span<const std::uint32_t> producers,
                                          const std::array<std::uint32_t, kOwnedRenderStateFields>& values);

// The six live values of a device, converted as the record stores them.
std::array<std::uint32_t, kOwnedRenderStateFields> ReadLiveRenderState(const GuestReader& reader,
                                                                      std::uint32_t device);

}  // namespace qel::native
