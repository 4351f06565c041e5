#pragma once

// The bridge's frame hand-off for Direct3D 11 consumers; these functions
// expect the bridge lock held. The window side reaches the hand-off through
// native_presented_frames.h, which the bridge implements.

#include <d3d11.h>

#include <cstdint>
#include <memory>

#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/presentation/native_frame_handoff.h"
#include "native_graphics/presentation/native_presented_frames.h"

namespace qel::native {

// The bridge's hand-off, or null when it has none.
NativeFrameHandoff* BridgeFrameHandoffLocked(Bridge& bridge);
// Creates the hand-off on the bridge's D3D11 device and immediate context
// when it has none. std::runtime_error "the native bridge has no D3D11
// device for frame hand-off" without them; construction errors pass through.
NativeFrameHandoff& EnsureBridgeFrameHandoffLocked(Bridge& bridge);
// Drops the hand-off (shutdown, tests).
void ResetBridgeFrameHandoffLocked(Bridge& bridge);

// Publishes a texture of the bridge's D3D11 device (the "d3d11" scene back
// end renders there, so the copy is ordered on the one immediate context):
// the captured display gamma goes with it. Nothing when there is no
// hand-off.
void PublishBridgeFrameLocked(Bridge& bridge, ID3D11Texture2D* texture, NativeFrameKind kind);
// The same for the guest's output surface on the "d3d11" scene back end:
// its resolve texture when it has one, else its target. Nothing when there
// is no hand-off or the output is empty; an output of another back end is
// refused as Publish refuses a foreign texture.
void PublishSceneOutputLocked(Bridge& bridge, const NativeSceneOutput& output, NativeFrameKind kind);

}  // namespace qel::native
