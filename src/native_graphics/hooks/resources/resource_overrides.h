#pragma once

// The resource hooks in the guest function table: shader sets, textures,
// render targets, device surfaces, the render resolution and the device's
// render state. Each override calls the routine it displaced.

#include <array>
#include <cstdint>

namespace qel::native {

inline constexpr std::array<std::uint32_t, 15> kResourceHookAddresses = {
    0x821B6880, 0x820AB2F8, 0x82201458, 0x821FFB38, 0x822001E0, 0x822009B0, 0x8213B730, 0x82134220,
    0x8213B850, 0x82139A40, 0x821B8C30, 0x821B88B0, 0x82139638, 0x82139760, 0x82135418};
// The render-target begin, until the post chain's begin hook takes it.
inline constexpr std::uint32_t kRenderTargetBeginAddress = 0x821B8828;

// True when every override took its slot; a refused one is logged by the
// installation. Any thread, at start-up.
bool InstallResourceHooks();

}  // namespace qel::native
