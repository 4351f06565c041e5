#pragma once

// The decisions of the Direct3D 12 device object that need no Direct3D: how
// the shared upload buffer and view heap split between recorders, the
// process-wide debug-layer policy and the text of a fence wait that gave up.

#include <cstdint>
#include <functional>
#include <string>

namespace qel::native {

struct NativeD3D12DeviceShape {
  std::uint64_t upload_slice_bytes = 0;   // per recorder, a multiple of 256
  std::uint32_t views_per_recorder = 0;
};

// Throws "D3D12 needs at least one frame in flight", "D3D12 needs at least
// one recorder", "upload_bytes is too small to split between recorders" and
// "view_descriptors is too small to split between recorders".
NativeD3D12DeviceShape PlanNativeD3D12Device(std::uint32_t frames_in_flight, std::uint32_t recorders,
                                             std::uint64_t upload_bytes, std::uint32_t view_descriptors);

// Shared by every device of a process; the flags are never cleared, because
// turning the layer on after a device exists would remove that device.
struct NativeD3D12DebugLayerState {
  bool device_created = false;
  bool debug_layer_on = false;
};

// Applies the policy for one new device; `enable_layer` tries to turn the
// layer on and says whether it did. Returns the note for the validation
// messages, empty when there is none. The caller serializes calls.
std::string DecideNativeD3D12DebugLayer(NativeD3D12DebugLayerState& state, bool asked,
                                        const std::function<bool()>& enable_layer);

// The removal reason a timed-out fence wait names, from the device's
// GetDeviceRemovedReason result.
const char* NativeD3D12FenceWaitRemovalReason(std::int32_t removed_reason);

// "D3D12 waited 10 seconds for fence value <v> (completed <c>); <reason>".
std::string DescribeNativeD3D12FenceTimeout(std::uint64_t value, std::uint64_t completed, std::int32_t removed_reason);

}  // namespace qel::native
