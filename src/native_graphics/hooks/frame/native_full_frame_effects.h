#pragma once

// The full frame's "models", "effects" and "transparent" view passes over
// the program's bridge: targets described and re-validated under the bridge
// gate and mutex in timed holds, effect draws recorded through the effect
// recorder with the carried activation, blended model items through the
// scene back end, the console's effect counts published.

#include <cstdint>
#include <memory>

#include "native_graphics/passes/native_frame_host.h"

namespace qel::native {

struct NativeFullFrameModelsShared;
class NativeModelsPassEnvironment;

std::unique_ptr<NativeFramePass> CreateNativeFullFrameModelsPass(
    std::uint8_t* base, const std::shared_ptr<NativeFullFrameModelsShared>& shared);
// What the models pass reads and records through over the program's bridge.
std::unique_ptr<NativeModelsPassEnvironment> MakeNativeModelsPassBridgeEnvironment(std::uint8_t* base);
std::unique_ptr<NativeFramePass> CreateNativeFullFrameEffectsPass(
    std::uint8_t* base, const std::shared_ptr<NativeFullFrameModelsShared>& shared);
std::unique_ptr<NativeFramePass> CreateNativeFullFrameTransparentPass(
    std::uint8_t* base, const std::shared_ptr<NativeFullFrameModelsShared>& shared);

// Puts the three passes in the frame plan's "models", "effects" and
// "transparent" slots. At start-up.
void InstallNativeFullFrameEffectPasses();

}  // namespace qel::native
