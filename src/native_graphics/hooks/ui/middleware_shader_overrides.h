#pragma once

// The HUD middleware's shader creation (0x8241E180 vertex, 0x8241E1D0
// pixel): every shader it creates successfully is recorded with the guest
// address of the embedded code it came from, so that the utility draw can
// tell its draws by their shaders.

#include <cstdint>

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kMiddlewareVertexShaderCreate = 0x8241E180;
inline constexpr std::uint32_t kMiddlewarePixelShaderCreate = 0x8241E1D0;

// Reads the created handle at `handle_slot` ("middleware shader creation
// returned null" for 0) and 4 bytes at `source` (readable guest memory),
// then under the bridge mutex (timed) sets the handle's entry, advances
// the revision and logs "Native middleware shader source: ...". Guest
// thread; throws the reader's errors.
void RecordEmbeddedShader(const GuestReader& reader, std::uint32_t handle_slot, std::uint32_t source, bool pixel,
                          std::uint32_t caller);

// Both through the one boundary; logs "Native middleware shader overrides:
// installed=N of 2". UI thread, start-up.
bool InstallMiddlewareShaderOverrides();

}  // namespace qel::native
