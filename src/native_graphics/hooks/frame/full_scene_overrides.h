#pragma once

// The overrides of the guest's full scene: begin (0x8219C7A8), end
// (0x8219C930), release (0x8219E140), the untiled scene's tiling begin
// (0x821409A0) and end (0x82140E98), and the scene viewport (0x821371D0).

#include <cstdint>
#include <functional>

#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestFullSceneBegin = 0x8219C7A8;
inline constexpr std::uint32_t kGuestFullSceneEnd = 0x8219C930;
inline constexpr std::uint32_t kGuestSceneRelease = 0x8219E140;
inline constexpr std::uint32_t kGuestTilingBegin = 0x821409A0;
inline constexpr std::uint32_t kGuestTilingEnd = 0x82140E98;
inline constexpr std::uint32_t kGuestViewportSetter = 0x821371D0;

// Installs all six; false when one has no table slot (the others stay).
bool InstallFullSceneOverrides();

// The scene state of the process bridge; its mutex must be held.
NativeFullSceneState& FullSceneStateLocked(Bridge& bridge);
// The full scene begun last and not yet ended; null when none is open (as
// after a refused begin). Bridge mutex held.
NativeFullScene* OpenFullSceneLocked(Bridge& bridge);
// The services on the process bridge (its scene back end, recorder and
// Direct3D 11 context).
NativeSceneServices BridgeSceneServicesLocked(Bridge& bridge);
// The scene resolve the services hand out; set by the FSR hooks at start.
using NativeFullSceneResolver =
    std::function<void(Bridge&, const GuestReader&, std::uint32_t owner, NativeFullScene&)>;
void SetFullSceneResolver(NativeFullSceneResolver resolver);

// The options as set now.
NativeSceneOptions CurrentSceneOptions();

// For tests: a fresh scene state and per-thread audit counts.
void ResetFullSceneStateForTest();

}  // namespace qel::native
