#pragma once

// The guest's text runs (the utility draw with the shader pair of the
// guest's font record): quad lists of position and texture coordinate
// drawn onto the ordinary output with the native font effect, scaled from
// the guest's 1280x720 space and fitted into the output's canvas.

#include <cstdint>

namespace qel::native {

class NativeUtilityDrawCall;

inline constexpr std::uint32_t kGuestFontRecord = 0x8257C06C;
inline constexpr std::uint32_t kGuestFontSourcePointer = 0x82556148;
inline constexpr std::uint32_t kGuestFontSource = 0x820179A8;

// Claims a run whose shaders are the font record's; every refusal after
// the claim throws. Under the bridge gate and mutex.
void DrawNativeFontRun(NativeUtilityDrawCall& call);

// Under the bridge mutex.
struct NativeFontDrawCounters {
  std::uint64_t submitted = 0;
  std::uint64_t compilations = 0;
  std::uint64_t capture_failures = 0;
};
const NativeFontDrawCounters& FontDrawCountersLockedForTest();
void ResetFontDrawForTest();

}  // namespace qel::native
