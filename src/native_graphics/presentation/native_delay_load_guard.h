#pragma once

// The program delay-loads D3D11CreateDevice alone. A run whose scene back end
// is Direct3D 12 must not bring up a Direct3D 11 device beside it by
// accident, so the delay-load notification hook refuses to bind that export
// there; the call then throws instead.

#include <cstdint>
#include <string_view>

namespace qel::native {

inline constexpr char kDelayLoadGuardRefusal[] = "D3D12 runtime attempted to call a D3D11 fallback export";
// The delay-load helper's "before the export is looked up" notification.
inline constexpr std::uint32_t kDelayLoadNotePreGetProcAddress = 2;

// The module name is compared without regard to case, the back end's name
// with it (the option's values are lower case).
bool DelayLoadGuardRefuses(std::uint32_t notification, const char* module_name, std::string_view scene_backend);

}  // namespace qel::native
