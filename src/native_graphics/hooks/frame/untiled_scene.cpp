/*
 * Pairs scene begins with ends and computes the viewport state that the guest device holds during
 * an untiled scene. The audit keeps open devices in a set owned by the caller. For a viewport, the
 * request is checked and clipped against the scene size, turned into a transform and packed
 * scissor words, then stored in guest memory. Reading, checking and resolving come before storing,
 * so a failure in any of them leaves the device state as it was.
 */
#include "native_graphics/hooks/frame/untiled_scene.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/hooks/frame/scene_log.h"

namespace qel::native {
namespace {

// At this limit a side still fits the 15-bit scissor fields (16384 is 0x4000) and converts to
// float exactly.
constexpr std::uint32_t kMaxSceneSide = 16384;
constexpr std::uint32_t kScissorKeptBits = 0x80008000u;

// Puts x in bits 0 to 14 and y in bits 16 to 30. For example, x 640 and y 360 pack to 0x01680280;
// with bit 31 set in the old word the result is 0x81680280.
std::uint32_t PackScissorWord(std::int32_t x, std::int32_t y, std::uint32_t old_word) {
  const std::uint32_t packed = (static_cast<std::uint32_t>(x) & 0x7FFFu) | ((static_cast<std::uint32_t>(y) & 0x7FFFu) << 16);
  return packed | (old_word & kScissorKeptBits);
}

// Keeps the bit pattern instead of converting the number: 1.0f becomes 0x3F800000.
std::uint32_t FloatWord(float value) { return std::bit_cast<std::uint32_t>(value); }

}  // namespace

// The caller is checked before the insert, so a rejected caller leaves no device behind. A failed
// insert means the device is still open, and its entry stays.
void BeginUntiledScene(std::set<std::uint32_t>& devices, std::uint32_t device, std::uint32_t caller) {
  if (caller != kUntiledBeginCaller) throw std::runtime_error("untiled scene encountered an unaudited begin caller");
  if (!devices.insert(device).second) throw std::runtime_error("untiled scene began before prior scene ended");
}

void EndUntiledScene(std::set<std::uint32_t>& devices, std::uint32_t device, std::uint32_t caller) {
  if (caller != kUntiledEndCallerSceneEnd && caller != kUntiledEndCallerOther) {
    throw std::runtime_error("untiled scene encountered an unaudited end caller");
  }
  // The erase is both the test and the close: a count of zero means the device had no open begin.
  if (devices.erase(device) == 0) throw std::runtime_error("untiled scene ended without a matching begin");
}

// The first four words are taken as unsigned integers, the last two as float bit patterns; no
// range is checked until ComputeUntiledViewport.
NativeRequestedViewport ReadRequestedViewport(const GuestReader& reader, std::uint32_t address) {
  const std::array<std::uint32_t, 6> words = ReadGuestWords6(reader, address);
  NativeRequestedViewport request;
  request.x = words[0];
  request.y = words[1];
  request.width = words[2];
  request.height = words[3];
  request.min_depth = std::bit_cast<float>(words[4]);
  request.max_depth = std::bit_cast<float>(words[5]);
  return request;
}

NativeUntiledViewport ComputeUntiledViewport(const NativeRequestedViewport& request, std::uint32_t scene_width,
                                             std::uint32_t scene_height, bool from_scene_begin, bool scissor_enabled,
                                             const NativeScissorRect& scissor_rect,
                                             std::array<std::uint32_t, 2> scissor_words) {
  const bool sides = scene_width >= 1 && scene_width <= kMaxSceneSide && scene_height >= 1 &&
                     scene_height <= kMaxSceneSide;
  // A start exactly on the far edge passes and gives a size of zero. This test must precede the
  // subtractions below, which are unsigned and would wrap for a start beyond the scene.
  const bool inside = request.x <= scene_width && request.y <= scene_height;
  const bool whole = !from_scene_begin || (request.x == 0 && request.y == 0 && request.width == scene_width &&
                                           request.height == scene_height);
  if (!sides || !inside || !whole) throw std::runtime_error("unsupported native scene viewport contract");

  NativeUntiledViewport out;
  out.stored = request;
  // Clips the size to what remains of the scene: in a scene 1280 wide, x 1000 with width 500 is
  // stored as width 280.
  out.stored.width = std::min(request.width, scene_width - request.x);
  out.stored.height = std::min(request.height, scene_height - request.y);
  const float x = static_cast<float>(out.stored.x);
  const float y = static_cast<float>(out.stored.y);
  const float width = static_cast<float>(out.stored.width);
  const float height = static_cast<float>(out.stored.height);
  // Scale and offset pairs for x, y and depth, built from the clipped size. A 1280 by 720 viewport
  // at 0, 0 with depth 0 to 1 gives 640, 640, -360, 360, 1, 0. The negative y scale maps clip y of
  // +1 to row 0, the top.
  out.transform = {width * 0.5f,  width * 0.5f + x, -(height * 0.5f), height * 0.5f + y,
                   request.max_depth - request.min_depth, request.min_depth};

  // Sides are at most 16384, so every edge fits an int32.
  const auto left = static_cast<std::int32_t>(out.stored.x);
  const auto top = static_cast<std::int32_t>(out.stored.y);
  const auto right = static_cast<std::int32_t>(out.stored.x + out.stored.width);
  const auto bottom = static_cast<std::int32_t>(out.stored.y + out.stored.height);
  if (scissor_enabled) {
    // Intersects the viewport with the device's rectangle: edges 0 to 1280 against 100 to 2000
    // leave 100 to 1280.
    out.scissor = {std::max(left, scissor_rect.left), std::max(top, scissor_rect.top),
                   std::min(right, scissor_rect.right), std::min(bottom, scissor_rect.bottom)};
  } else {
    out.scissor = {left, top, right, bottom};
  }
  out.scissor_top_left = PackScissorWord(out.scissor.left, out.scissor.top, scissor_words[0]);
  out.scissor_bottom_right = PackScissorWord(out.scissor.right, out.scissor.bottom, scissor_words[1]);
  return out;
}

void WriteGuestStateBlock(std::span<std::uint8_t> destination, const std::array<std::uint32_t, 6>& words) {
  // The loop writes six words of 4 bytes without further bounds checks, so the size must be
  // settled here.
  if (destination.size() != 24) throw std::runtime_error("CPU guest state block size mismatch");
  for (std::size_t i = 0; i < words.size(); ++i) ExchangeGuestU32(destination.data() + 4 * i, words[i]);
}

NativeUntiledViewport WriteUntiledViewport(const GuestReader& reader, std::uint32_t device, std::uint32_t owner,
                                           const NativeRequestedViewport& request, bool from_scene_begin) {
  // Words 0 to 5 are the stored viewport that is overwritten below; words 6 to 9 hold the scissor
  // rectangle, which lies past the 24 bytes written and so is kept.
  const std::array<std::uint32_t, 10> block =
      ReadGuestWords10(reader, GuestField(device, kGuestDeviceStateBlockOffset));
  const bool scissor_enabled = ReadGuestU32(reader, GuestField(device, kGuestDeviceScissorEnableOffset)) != 0;
  const std::array<std::uint32_t, 2> scissor_words = {
      ReadGuestU32(reader, GuestField(device, kGuestDeviceScissorOffset)),
      ReadGuestU32(reader, GuestField(device, kGuestDeviceScissorOffset + 4))};
  const std::uint32_t height = ReadGuestU32(reader, GuestField(owner, kSceneOwnerHeightOffset));
  const std::uint32_t width = ReadGuestU32(reader, GuestField(owner, kSceneOwnerWidthOffset));
  const NativeScissorRect rect{static_cast<std::int32_t>(block[6]), static_cast<std::int32_t>(block[7]),
                               static_cast<std::int32_t>(block[8]), static_cast<std::int32_t>(block[9])};
  // Throws on a request outside the contract, while the device is still untouched.
  const NativeUntiledViewport viewport =
      ComputeUntiledViewport(request, width, height, from_scene_begin, scissor_enabled, rect, scissor_words);

  // Everything is resolved before the first store.
  const std::uint32_t flags_address = GuestField(device, kGuestDeviceFlagsOffset);
  // Joins two guest words into one 64-bit value, the word at the lower address as the upper half;
  // the stores at the end split it the same way.
  const std::uint64_t flags = std::uint64_t{ReadGuestU32(reader, flags_address)} << 32 |
                              ReadGuestU32(reader, GuestField(device, kGuestDeviceFlagsOffset + 4));
  // Sizes match the stores that follow: six words each for viewport and transform, two each for
  // scissor and flags. Moving a store up among these calls would allow a partial update if a later
  // one failed.
  std::uint8_t* stored = ResolveGuestWriteBytes(reader, GuestField(device, kGuestDeviceStateBlockOffset), 24, 4);
  std::uint8_t* transform = ResolveGuestWriteBytes(reader, GuestField(device, kGuestDeviceTransformOffset), 24, 4);
  std::uint8_t* scissor = ResolveGuestWriteBytes(reader, GuestField(device, kGuestDeviceScissorOffset), 8, 4);
  std::uint8_t* flag_bytes = ResolveGuestWriteBytes(reader, flags_address, 8, 4);
  WriteGuestStateBlock({stored, 24}, {viewport.stored.x, viewport.stored.y, viewport.stored.width,
                                      viewport.stored.height, FloatWord(viewport.stored.min_depth),
                                      FloatWord(viewport.stored.max_depth)});
  WriteGuestStateBlock({transform, 24},
                       {FloatWord(viewport.transform[0]), FloatWord(viewport.transform[1]),
                        FloatWord(viewport.transform[2]), FloatWord(viewport.transform[3]),
                        FloatWord(viewport.transform[4]), FloatWord(viewport.transform[5])});
  ExchangeGuestU32(scissor, viewport.scissor_top_left);
  ExchangeGuestU32(scissor + 4, viewport.scissor_bottom_right);
  // Sets bits 2 to 7 and keeps the rest: a lower word of 0x00000001 becomes 0x000000FD, and the
  // upper word is written back as it was read.
  const std::uint64_t new_flags = flags | kGuestDeviceViewportFlags;
  ExchangeGuestU32(flag_bytes, static_cast<std::uint32_t>(new_flags >> 32));
  ExchangeGuestU32(flag_bytes + 4, static_cast<std::uint32_t>(new_flags));
  return viewport;
}

}  // namespace qel::native
