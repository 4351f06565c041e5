#pragma once

// How the window side reaches the frames the renderer hands off: declared
// here, below the bridge, and implemented by the bridge, so that the hosts
// need not include the renderer's shared state. Despite their names these
// take the bridge lock themselves: the caller must not hold it. UI thread.

#include <cstdint>

#include "native_graphics/presentation/native_frame_handoff.h"

namespace qel::native {

// The hand-off's shared frame and publication count; true when a hand-off
// exists and the frame has both handles.
bool PublishedSharedFrameLocked(NativeCrossDeviceFrame& out, std::uint64_t& count);
// The hand-off's Visit; false without a hand-off.
bool ConsumePresentedFrameLocked(const NativeFrameConsumer& consumer);
// The hand-off's VisitContext; whether a hand-off exists.
bool ConsumePresentedContextLocked(const NativeContextConsumer& consumer);

}  // namespace qel::native
