#pragma once

// The demo title's controller side: each step reads the pads of users 1 to
// 3 besides player 1's, logs player 1's pad when it changes, sets the
// vibration from the right trigger, updates a soldier that fires on X, and
// talks to the sign-in and notification routines; at the real title's
// addresses of those routines (the step itself is the demo's own).

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

#define QEL_DEMO_INPUT_ROUTINES(X)                                                                              \
  X(820A6B10) X(820DF778) X(8212EA30) X(8212EA48) X(8212EA50) X(8212EA58) X(82178568) X(821A8200) X(821FAF78)   \
  X(821FB068) X(823E4F88)

#define QEL_DEMO_DECLARE_ROUTINE(address) void sub_##address(PPCContext& ctx, std::uint8_t* base);
QEL_DEMO_INPUT_ROUTINES(QEL_DEMO_DECLARE_ROUTINE)
#undef QEL_DEMO_DECLARE_ROUTINE

namespace qel::demo {

// r3 = player 1's read result.
inline constexpr std::uint32_t kGuestDemoInputStep = 0x821A8200;
inline constexpr std::uint32_t kGuestXInputSetState = 0x8212EA30;
inline constexpr std::uint32_t kGuestWeaponUpdate = 0x820DF778;
inline constexpr std::uint32_t kGuestXNotifyGetNext = 0x82178568;
inline constexpr std::uint32_t kGuestXNotifyGetNext2 = 0x820A6B10;
// A notification every this many frames.
inline constexpr std::uint32_t kNotifyEveryFrames = 100;
inline constexpr std::uint32_t kDemoNotificationId = 0x0000000B;

}  // namespace qel::demo
