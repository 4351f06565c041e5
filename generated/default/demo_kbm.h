#pragma once

// The demo title's keyboard-and-mouse side (demo_kbm.cpp): each input step
// updates an input device from player 1's pad, then the soldier's control
// from its look input, and logs the device and the soldier's turn when they
// change; at the start it asks for player 0's control type.

#include <cstdint>

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_821A9000);  // the step (demo-own)
PPC_EXTERN_FUNC(sub_821B09A0);  // input device update
PPC_EXTERN_FUNC(sub_820DC890);  // unit control update
PPC_EXTERN_FUNC(sub_820A0F70);  // control type

namespace qel::demo {

inline constexpr std::uint32_t kGuestDemoKbmStep = 0x821A9000;
inline constexpr std::uint32_t kGuestInputDeviceUpdate = 0x821B09A0;
inline constexpr std::uint32_t kGuestUnitControlUpdate = 0x820DC890;
inline constexpr std::uint32_t kGuestControlType = 0x820A0F70;

}  // namespace qel::demo
