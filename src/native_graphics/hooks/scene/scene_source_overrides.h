#pragma once

// The eight overrides of the guest's static scene source routines keep the
// scene sources current: the source update (0x820B33B0) and the rock
// registration (0x820BAF98) forget a known source, run the guest routine
// and register and read it again; the two removals (0x820B2870,
// 0x820BB208) forget it; the part update (0x820B2AC0) rereads its parts;
// the transform update (0x820B2DF8) and the two visibility refreshes
// (0x821C0B88; 0x821BEF10 with r4 = source + 288) reread those words. The
// source prefilter keeps the calls on never-registered objects lock-free.

#include <cstdint>
#include <memory>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/scene/native_scene_sources.h"

namespace qel::native {

class GuestReader;
struct NativeSceneMirror;

inline constexpr std::uint32_t kSourceUpdateAddress = 0x820B33B0;
inline constexpr std::uint32_t kRockSourceUpdateAddress = 0x820BAF98;
inline constexpr std::uint32_t kSourceForgetAddress = 0x820B2870;
inline constexpr std::uint32_t kRockSourceForgetAddress = 0x820BB208;
inline constexpr std::uint32_t kSourcePartUpdateAddress = 0x820B2AC0;
inline constexpr std::uint32_t kSourceTransformAddress = 0x820B2DF8;
inline constexpr std::uint32_t kSourceVisibilityAddress = 0x821C0B88;
inline constexpr std::uint32_t kSourceBoundsVisibilityAddress = 0x821BEF10;

bool InstallSceneSourceOverrides();

// Reads a registered source's parts, transform and visibility into the
// mirror and tells the retained store to forget it; logs "Native scene
// source events: ..." at its first 5 calls and every 1024th. Bridge gate
// and mutex held; throws the readers' and the model's errors.
void PublishStaticScenePartsLocked(NativeSceneMirror& mirror, const GuestReader& reader, std::uint32_t source);

// The step's sources publication while the sources-owned path is on (null
// otherwise); logs "Native scene sources publication: ..." for its first
// 5 new publications and every 1000th. Never throws.
std::shared_ptr<const NativeSceneSources::Publication> StepNativeSceneSources();

}  // namespace qel::native
