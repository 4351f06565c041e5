#pragma once

// The display size the native render size is fitted to: the window's client
// size from the provider the application installs, else the configured
// window size.

#include <cstdint>
#include <functional>
#include <utility>

namespace qel::native {

using NativeDisplaySizeProvider = std::function<std::pair<std::int32_t, std::int32_t>()>;

// Replaces the provider; an empty one removes it.
void SetNativeDisplaySizeProvider(NativeDisplaySizeProvider provider);

// The provider's answer when both sides are positive; otherwise, and when
// the provider throws (logged at warn), window_width and window_height.
std::pair<std::int32_t, std::int32_t> NativeDisplaySize();

}  // namespace qel::native
