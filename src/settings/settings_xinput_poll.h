#pragma once

// The XInput side of the dialog's pad list, apart from the module: users
// 0..3 are asked in turn, and one that has no controller is asked again only
// after a second, so that polling absent users costs nothing. Portable.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "settings/settings_pad_navigator.h"

namespace qel {

inline constexpr int kXInputUsers = 4;
inline constexpr std::uint64_t kXInputRetryMs = 1000;

// Milliseconds since system start before which a user is not asked again.
using XInputRetryTimes = std::array<std::uint64_t, kXInputUsers>;

// Reads one user's pad; false when no controller answers.
using XInputReadPad = std::function<bool(int user, PadState& state)>;

bool XInputUserDue(const XInputRetryTimes& retry, int user, std::uint64_t now_ms);

// Appends "XInput controller 1".."4" for each user that is due and answers.
void AppendXInputPads(std::vector<SettingsPad>& pads, XInputRetryTimes& retry, std::uint64_t now_ms,
                      const XInputReadPad& read);

}  // namespace qel
