#pragma once

// The guest records of a slot evaluation and the steps both evaluation
// modes share: key and fraction, the palette interpolation, the blend of a
// record towards its bone and the node local matrix. Values are singles
// carried in doubles, every rounding written out (F); fma is the double
// fused multiply-add, rounded to single afterwards where the guest does.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "native_graphics/hooks/animation/skeletal_guest_memory.h"

namespace qel::native {

// Animation slot.
inline constexpr std::uint32_t kSlotRecordsWord = 0x0C;
inline constexpr std::uint32_t kSlotCountWord = 0x14;
inline constexpr std::uint32_t kSlotPaletteWord = 0x18;
inline constexpr std::uint32_t kSlotTimeWord = 0x20;
inline constexpr std::uint32_t kSlotEndWord = 0x24;
inline constexpr std::uint32_t kSlotBlendingByte = 0x38;
inline constexpr std::uint32_t kSlotBlendLength = 0x3C;
inline constexpr std::uint32_t kSlotBlendPosition = 0x40;
// Slot record (96 bytes) and bone record.
inline constexpr std::uint32_t kSlotRecordBytes = 96;
inline constexpr std::uint32_t kRecordBoneWord = 0x00;
inline constexpr std::uint32_t kRecordChannelWord = 0x04;
inline constexpr std::uint32_t kRecordRows = 0x10;
inline constexpr std::uint32_t kRecordTranslation = 0x40;
inline constexpr std::uint32_t kRecordScale = 0x50;
inline constexpr std::uint32_t kBoneLocalWord = 0x00;
inline constexpr std::uint32_t kBoneEnabledByte = 0x04;
// Channel.
inline constexpr std::uint32_t kChannelFlagsWord = 0x04;
inline constexpr std::uint32_t kChannelTranslationDivisor = 0x08;
inline constexpr std::uint32_t kChannelRotationDivisor = 0x0C;
inline constexpr std::uint32_t kChannelScaleDivisor = 0x10;
inline constexpr std::uint32_t kChannelKeyOffset = 0x14;
inline constexpr std::uint32_t kChannelKeyStride = 0x18;
inline constexpr std::uint32_t kChannelConstantTranslation = 0x1C;
inline constexpr std::uint32_t kChannelConstantAngles = 0x28;
inline constexpr std::uint32_t kChannelConstantScale = 0x34;
inline constexpr std::uint32_t kFlagTranslationKeys = 0x01;
inline constexpr std::uint32_t kFlagRotationKeys = 0x02;
inline constexpr std::uint32_t kFlagScaleKeys = 0x04;
inline constexpr std::uint32_t kFlagTranslationConstant = 0x08;
inline constexpr std::uint32_t kFlagRotationConstant = 0x10;
inline constexpr std::uint32_t kFlagScaleConstant = 0x20;
// The guest's 1.0 and +0.0 in its image.
inline constexpr std::uint32_t kGuestOneAddress = 0x820008CC;
inline constexpr std::uint32_t kGuestZeroAddress = 0x820009A4;

inline double F(double v) { return static_cast<double>(static_cast<float>(v)); }

// The key a slot time selects and its fraction.
struct SlotKey {
  std::uint32_t key = 0;
  double fraction = 0;
};
inline SlotKey SelectSlotKey(double time, double end, double one) {
  std::int32_t key;
  if (std::isnan(time)) {
    key = INT32_MIN;
  } else if (time >= 2147483647.0) {
    key = INT32_MAX;
  } else if (time < -2147483648.0) {
    key = INT32_MIN;
  } else {
    key = static_cast<std::int32_t>(time);
  }
  if (end > time) return {static_cast<std::uint32_t>(key), F(time - static_cast<double>(static_cast<float>(key)))};
  return {static_cast<std::uint32_t>(key) - 1u, one};
}

// Where a channel's entry of `key` starts.
inline std::uint32_t KeyEntry(std::uint8_t* base, std::uint32_t channel, std::uint32_t key) {
  return channel + GuestWord(base, channel + kChannelKeyOffset) +
         2u * key * GuestWord(base, channel + kChannelKeyStride);
}

// The palette vector of the index stored at `entry`.
inline std::array<std::int32_t, 3> PaletteVector(std::uint8_t* base, std::uint32_t palette, std::uint32_t entry) {
  const std::uint32_t at = palette + 6u * static_cast<std::uint32_t>(GuestHalf(base, entry));
  return {GuestHalf(base, at), GuestHalf(base, at + 2), GuestHalf(base, at + 4)};
}

inline std::array<double, 3> Interpolate(const std::array<std::int32_t, 3>& a, const std::array<std::int32_t, 3>& b,
                                         double fraction) {
  std::array<double, 3> v;
  for (int c = 0; c < 3; ++c) {
    v[c] = F(std::fma(F(static_cast<double>(b[c]) - static_cast<double>(a[c])), fraction, static_cast<double>(a[c])));
  }
  return v;
}

inline std::array<double, 3> GuestSingles3(std::uint8_t* base, std::uint32_t address) {
  return {GuestSingle(base, address), GuestSingle(base, address + 4), GuestSingle(base, address + 8)};
}
inline void SetGuestSingles3(std::uint8_t* base, std::uint32_t address, const std::array<double, 3>& v) {
  for (std::uint32_t c = 0; c < 3; ++c) SetGuestSingle(base, address + 4 * c, v[c]);
}

// A keyed translation or scale: f(interp * f(one / divisor)).
inline std::array<double, 3> KeyedSlotPart(std::uint8_t* base, std::uint32_t palette, std::uint32_t e0,
                                           std::uint32_t e1, double fraction, double one,
                                           std::uint32_t divisor_address) {
  const std::array<double, 3> interp =
      Interpolate(PaletteVector(base, palette, e0), PaletteVector(base, palette, e1), fraction);
  const double inverse = F(one / GuestSingle(base, divisor_address));
  return {F(interp[0] * inverse), F(interp[1] * inverse), F(interp[2] * inverse)};
}

// Three words at `from` copied to `to` bit for bit.
inline void CopyGuestWords3(std::uint8_t* base, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t c = 0; c < 12; c += 4) SetGuestWord(base, to + c, GuestWord(base, from + c));
}

// The record's translation, rows and scale (x, y, z) blended towards the
// bone by k, the rows rebuilt from blended rows 1 and 2; w words keep
// their bytes.
void BlendRecordTowardsBone(std::uint8_t* base, std::uint32_t record, double k, double one, double zero);

// The bone's local matrix from the record, when the bone is enabled; true
// when written.
bool WriteNodeLocal(std::uint8_t* base, std::uint32_t record);

// The slot's blend factor step: answers k, or a NaN-free flag that there
// is nothing to blend (count 0); clears the blending byte once the blend
// reached its length.
struct BlendStep {
  bool blend_records = false;
  double k = 0;
};
BlendStep StepSlotBlend(std::uint8_t* base, std::uint32_t slot, std::uint32_t count, double one);

}  // namespace qel::native
