#pragma once

// Mouse aim: while the player controls a soldier on foot, the mouse counts
// the merge collected go straight into the soldier's look input, before the
// guest's per-unit control update (0x820DC890) runs. And player 0's control
// type is forced to Technical (0x820A0F70) while keyboard and mouse are on.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::kbm {

inline constexpr std::uint32_t kUnitControlAddress = 0x820DC890;
inline constexpr std::uint32_t kControlTypeAddress = 0x820A0F70;

// Unit record fields.
inline constexpr std::uint32_t kUnitProfile = 0x190;
inline constexpr std::uint32_t kUnitPlayer = 0x1EC;
inline constexpr std::uint32_t kUnitInputDisabled = 0x270;
inline constexpr std::uint32_t kUnitZoomDivisor = 0x380;
inline constexpr std::uint32_t kUnitStrafe = 0x3A0;
inline constexpr std::uint32_t kUnitForward = 0x3A4;
inline constexpr std::uint32_t kUnitLookX = 0x3A8;
inline constexpr std::uint32_t kUnitLookY = 0x3AC;
inline constexpr std::uint32_t kUnitPitch = 0x520;
inline constexpr std::uint32_t kUnitYaw = 0x524;
// Control profile fields.
inline constexpr std::uint32_t kProfileType = 0x00;
inline constexpr std::uint32_t kProfileSensitivity = 0x3C;
inline constexpr std::uint32_t kProfileTypeAimable = 1;
// The control-type record's word, and Technical.
inline constexpr std::uint32_t kControlTypeWord = 0x934;
inline constexpr std::uint32_t kControlTypeTechnical = 1;

inline constexpr std::uint32_t kMaxAimCandidates = 32;

struct AimSteps {
  float yaw = 0.0f;    // subtracted from look X
  float pitch = 0.0f;  // added to look Y
};
// Counts to look-input steps: 0.05 degrees per count times the
// sensitivity, divided by the profile's scale (0.025 when its sensitivity
// is not a positive finite number, or so small that the scale is 0). A
// non-finite count or sensitivity gives a zero step for that axis.
AimSteps AimStepsFor(float x, float y, float sensitivity, float profile_sensitivity, bool invert_y);

void InjectAim(PPCContext& ctx, std::uint8_t* base);
void ForceTechnicalControl(PPCContext& ctx, std::uint8_t* base);
// Both; false (logged) when one has no slot or another owner.
bool InstallAimOverrides();

// The steady clock in ns, and when a soldier was last aimed (0: never).
std::int64_t SteadyNowNs();
std::int64_t LastInjectionNs();

// For tests: candidates, trace count and last injection as at start.
void ResetAimForTest();
std::uint32_t AimCandidateCountForTest();

}  // namespace qel::kbm
