/*
 * Works out what upload memory and how many view descriptors one recorder gets, settles the
 * debug-layer request for a new device and words the fence timeout message. Sizes that cannot be
 * split throw, while a debug-layer request that cannot be met just yields a note, so device
 * creation can go on. The debug-layer flags live in the caller's struct, and the decision holds
 * for the process as long as each device passes the same one.
 */
#include "native_graphics/backend/d3d12/native_d3d12_device_plan.h"

#include <fmt/format.h>

#include <stdexcept>

namespace qel::native {
namespace {

constexpr std::uint64_t kUploadSliceAlignment = 256;

// DXGI result codes, by value: this file includes no Windows headers.
constexpr std::uint32_t kDxgiErrorInvalidCall = 0x887A0001;
constexpr std::uint32_t kDxgiErrorDeviceHung = 0x887A0006;
constexpr std::uint32_t kDxgiErrorDeviceReset = 0x887A0007;
constexpr std::uint32_t kDxgiErrorDriverInternalError = 0x887A0020;

}  // namespace

NativeD3D12DeviceShape PlanNativeD3D12Device(std::uint32_t frames_in_flight, std::uint32_t recorders,
                                             std::uint64_t upload_bytes, std::uint32_t view_descriptors) {
  if (frames_in_flight == 0) throw std::runtime_error("D3D12 needs at least one frame in flight");
  if (recorders == 0) throw std::runtime_error("D3D12 needs at least one recorder");
  const std::uint64_t share = upload_bytes / recorders;
  // A share below 256 would round down to an empty slice: 1000 bytes for 4 recorders give 250 and
  // throw.
  if (share < kUploadSliceAlignment) throw std::runtime_error("upload_bytes is too small to split between recorders");
  if (view_descriptors < recorders) {
    throw std::runtime_error("view_descriptors is too small to split between recorders");
  }
  NativeD3D12DeviceShape shape;
  // Rounding down keeps the slices inside the buffer: 16 MiB for 3 recorders is a share of
  // 5592405, cut by 85 to 5592320.
  shape.upload_slice_bytes = share - share % kUploadSliceAlignment;
  shape.views_per_recorder = view_descriptors / recorders;
  return shape;
}

std::string DecideNativeD3D12DebugLayer(NativeD3D12DebugLayerState& state, bool asked,
                                        const std::function<bool()>& enable_layer) {
  if (state.device_created) {
    if (asked == state.debug_layer_on) return {};
    if (asked) {
      return "the D3D12 debug layer was asked for after a device already existed; turning it on now would remove "
             "that device, so this one runs without it";
    }
    return "the D3D12 debug layer is already on for this process, so this device has it too";
  }
  // Set before the layer is tried, so a failed attempt also closes the door for later devices.
  state.device_created = true;
  if (!asked) return {};
  if (!enable_layer()) return "the D3D12 debug layer was asked for but is not installed on this machine";
  state.debug_layer_on = true;
  return {};
}

const char* NativeD3D12FenceWaitRemovalReason(std::int32_t removed_reason) {
  // Failure codes have the top bit set and arrive negative; the cast makes -2005270522 match
  // 0x887A0006.
  switch (static_cast<std::uint32_t>(removed_reason)) {
    case 0:
      return "the device reports no removal reason";
    case kDxgiErrorInvalidCall:
      return "an invalid call was made on this device";
    case kDxgiErrorDeviceHung:
      return "the GPU hung on this device's own work";
    case kDxgiErrorDeviceReset:
      return "the device was reset";
    case kDxgiErrorDriverInternalError:
      return "the driver reported an internal error";
    default:
      return "an unrecognised removal reason";
  }
}

std::string DescribeNativeD3D12FenceTimeout(std::uint64_t value, std::uint64_t completed,
                                            std::int32_t removed_reason) {
  return fmt::format("D3D12 waited 10 seconds for fence value {} (completed {}); {}", value, completed,
                     NativeD3D12FenceWaitRemovalReason(removed_reason));
}

}  // namespace qel::native
