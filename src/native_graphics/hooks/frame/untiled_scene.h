#pragma once

// The untiled full scene: the guest's tiling begin and end become a pairing
// audit over a set of devices, and the viewport inside an untiled scene is
// written straight into the guest device's CPU state (transform, scissor,
// stored viewport) without tile packets.

#include <array>
#include <cstdint>
#include <set>
#include <span>

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kUntiledBeginCaller = 0x8219C654;
inline constexpr std::uint32_t kUntiledEndCallerSceneEnd = 0x8219C990;
inline constexpr std::uint32_t kUntiledEndCallerOther = 0x8219C6B8;
inline constexpr std::uint32_t kViewportCallerSceneBegin = 0x8219C828;

inline constexpr std::uint32_t kGuestDeviceFlagsOffset = 0x18;
inline constexpr std::uint32_t kGuestDeviceScissorOffset = 0x2844;
inline constexpr std::uint32_t kGuestDeviceTransformOffset = 0x2888;
inline constexpr std::uint32_t kGuestDeviceScissorEnableOffset = 0x2D40;
inline constexpr std::uint32_t kGuestDeviceStateBlockOffset = 0x3058;
inline constexpr std::uint32_t kGuestSurfaceDescriptorOffset = 0x24;
inline constexpr std::uint64_t kGuestDeviceViewportFlags = 0xFC;

// Throw the audit's error texts; the set is unchanged on failure.
void BeginUntiledScene(std::set<std::uint32_t>& devices, std::uint32_t device, std::uint32_t caller);
void EndUntiledScene(std::set<std::uint32_t>& devices, std::uint32_t device, std::uint32_t caller);

struct NativeRequestedViewport {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float min_depth = 0.0f;
  float max_depth = 1.0f;
};
NativeRequestedViewport ReadRequestedViewport(const GuestReader& reader, std::uint32_t address);

struct NativeScissorRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// What the native viewport writes into the device.
struct NativeUntiledViewport {
  NativeRequestedViewport stored;
  std::array<float, 6> transform{};
  NativeScissorRect scissor;
  std::uint32_t scissor_top_left = 0;
  std::uint32_t scissor_bottom_right = 0;
};

// "unsupported native scene viewport contract" for a scene side outside 1 to
// 16384, a request starting past the scene, or (from the scene begin) one
// that is not the whole scene at 0, 0. `scissor_words` are the device's old
// registers (bits 15 and 31 are kept); `scissor_rect` its stored rectangle.
NativeUntiledViewport ComputeUntiledViewport(const NativeRequestedViewport& request, std::uint32_t scene_width,
                                             std::uint32_t scene_height, bool from_scene_begin, bool scissor_enabled,
                                             const NativeScissorRect& scissor_rect,
                                             std::array<std::uint32_t, 2> scissor_words);

// Six words big-endian into a span of exactly 24 bytes; "CPU guest state
// block size mismatch" otherwise.
void WriteGuestStateBlock(std::span<std::uint8_t> destination, const std::array<std::uint32_t, 6>& words);

// Steps 6 to 11 of the native viewport: reads the device's state, checks the
// contract and writes the viewport, transform, scissor and flags. Every
// destination is validated before the first store.
NativeUntiledViewport WriteUntiledViewport(const GuestReader& reader, std::uint32_t device, std::uint32_t owner,
                                           const NativeRequestedViewport& request, bool from_scene_begin);

}  // namespace qel::native
