#pragma once

// The demo's GPU bookkeeping records (guest range 0x82017000-0x82018000):
// the display gamma table the device creation loads, and the words the
// gamma routines leave as their packets' stand-in.

#include <cstdint>
#include <vector>

#include "guest_records.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoGpuWorkFirstAddress = 0x82017000;
inline constexpr std::uint32_t kDemoGpuWorkEndAddress = 0x82018000;

// Three channels of 256 big-endian u16 entries, at the range's top: its
// first words below are the title's own (the depth key words at
// 0x8201711C, the 2D scope save list, the font source).
inline constexpr std::uint32_t kDemoGammaTableAddress = 0x82017A00;
inline constexpr std::uint32_t kDemoGammaTableSize = 1536;
static_assert(kDemoGammaTableAddress + kDemoGammaTableSize <= kDemoGpuWorkEndAddress);
// The translated gamma routines count their loads here (ramp, piecewise).
inline constexpr std::uint32_t kDemoGammaLoadsAddress = 0x82017600;
inline constexpr std::uint32_t kDemoGammaLoadsSize = 8;

// Demo-own routine: loads the gamma table at device creation.
inline constexpr std::uint32_t kGuestDemoGammaLoad = 0x821A8100;
inline constexpr std::uint32_t kGuestGammaRamp = 0x82142050;
inline constexpr std::uint32_t kGuestGammaPiecewise = 0x82142130;

// The linear ramp: entry i of every channel is i * 257, so that as a
// 256-entry ramp every 8-bit colour maps onto itself (within 1/4 of a step)
// and the window shows the guest's colours.
inline std::uint16_t DemoGammaEntry(std::uint32_t index) { return static_cast<std::uint16_t>(index * 257u); }

inline std::vector<std::uint8_t> DemoGammaTable() {
  std::vector<std::uint8_t> table(kDemoGammaTableSize);
  for (std::uint32_t channel = 0; channel < 3; ++channel) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint16_t entry = DemoGammaEntry(i);
      table[channel * 512 + 2 * i] = static_cast<std::uint8_t>(entry >> 8);
      table[channel * 512 + 2 * i + 1] = static_cast<std::uint8_t>(entry);
    }
  }
  return table;
}

}  // namespace qel::demo
