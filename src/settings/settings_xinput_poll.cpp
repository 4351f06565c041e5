#include "settings/settings_xinput_poll.h"

#include <string>

namespace qel {

bool XInputUserDue(const XInputRetryTimes& retry, int user, std::uint64_t now_ms) {
  return retry[static_cast<std::size_t>(user)] <= now_ms;
}

void AppendXInputPads(std::vector<SettingsPad>& pads, XInputRetryTimes& retry, std::uint64_t now_ms,
                      const XInputReadPad& read) {
  for (int user = 0; user < kXInputUsers; ++user) {
    if (!XInputUserDue(retry, user, now_ms)) continue;
    PadState state;
    if (!read(user, state)) {
      retry[static_cast<std::size_t>(user)] = now_ms + kXInputRetryMs;
      continue;
    }
    pads.push_back({"XInput controller " + std::to_string(user + 1), state});
  }
}

}  // namespace qel
