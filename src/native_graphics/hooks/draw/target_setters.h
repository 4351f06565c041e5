#pragma once

// The guest's render-target setters: the colour target (0x82137F98) and the
// depth target (0x82137CB8). They only time the guest routine; the depth
// target's also publishes the depth-stencil word it writes (class 2).

#include <cstdint>

struct PPCContext;

namespace qel::native {

inline constexpr std::uint32_t kColourTargetSetter = 0x82137F98;
inline constexpr std::uint32_t kDepthTargetSetter = 0x82137CB8;

// Both through the one boundary; logs "Native target setters: installed=N
// of 2". False when one has no slot or another owner. UI thread, start-up.
bool InstallTargetSetters();

}  // namespace qel::native
