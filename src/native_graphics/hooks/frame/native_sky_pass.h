#pragma once

// The full frame's "sky" view pass: the guest's map-effect list walked in
// its order, electric wires and immediate grass maps recorded in runs
// around the current sky's place, sorted grass maps filed for the
// transparent pass, unsupported members logged once; the guest's current
// sky model drawn at its place in the order (or once per view without a
// map-effect manager).

#include <cstdint>
#include <functional>
#include <memory>

#include "native_graphics/passes/native_frame_host.h"

namespace qel::native {

struct NativeFullFrameModelsShared;
class GuestReader;

std::unique_ptr<NativeFramePass> CreateNativeFullFrameSkyPass(
    std::uint8_t* base, const std::shared_ptr<NativeFullFrameModelsShared>& shared);
// Draws the sky object at its place; replaced by tests that watch the order.
using NativeSkyModelRecorder = std::function<void(NativeFrameContext&, std::uint32_t sky)>;

// The same over a reader of its own (tests), with the sky model drawn by
// `record_sky` when one is given.
std::unique_ptr<NativeFramePass> CreateNativeFullFrameSkyPass(
    const GuestReader& reader, const std::shared_ptr<NativeFullFrameModelsShared>& shared,
    NativeSkyModelRecorder record_sky = {});

// Puts the pass in the frame plan's "sky" slot. At start-up.
void InstallNativeFullFrameSkyPass();

}  // namespace qel::native
