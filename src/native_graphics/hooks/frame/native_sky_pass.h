#pragma once

// The full frame's "sky" view pass: the guest's map-effect list walked in
// its order, electric wires and immediate grass maps recorded in runs
// around the current sky's place, sorted grass maps filed for the
// transparent pass, unsupported members logged once. The sky model itself
// is not recorded natively yet: its place in the order is kept and
// reported as unimplemented.

#include <cstdint>
#include <memory>

#include "native_graphics/passes/native_frame_host.h"

namespace qel::native {

struct NativeFullFrameModelsShared;
class GuestReader;

std::unique_ptr<NativeFramePass> CreateNativeFullFrameSkyPass(
    std::uint8_t* base, const std::shared_ptr<NativeFullFrameModelsShared>& shared);
// The same over a reader of its own (tests).
std::unique_ptr<NativeFramePass> CreateNativeFullFrameSkyPass(
    const GuestReader& reader, const std::shared_ptr<NativeFullFrameModelsShared>& shared);

// Puts the pass in the frame plan's "sky" slot. At start-up.
void InstallNativeFullFrameSkyPass();

}  // namespace qel::native
