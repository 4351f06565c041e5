#pragma once

// The override of the guest's frame output (0x8219C840): the loading and
// direct frame output and its output capture on the process bridge, then the
// guest routine with the unchanged registers.

#include "native_graphics/hooks/frame/native_frame_output.h"
#include "native_graphics/hooks/frame/native_output_capture.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/native_bridge.h"

struct ID3D11Texture2D;

namespace qel::native {

// False when the address has no table slot. UI thread, at start-up.
bool InstallFrameOutputOverride();

// Run for each output before it is published (bridge gate and mutex held,
// r3's owner): the output's read-backs and captures. UI thread, at
// start-up; none by default.
using FrameOutputReadBacks = void (*)(Bridge& bridge, const GuestReader& reader, std::uint32_t owner);
void SetFrameOutputReadBacks(FrameOutputReadBacks read_backs);

// The output's counters on the process bridge; its mutex must be held.
NativeFrameOutputState& FrameOutputStateLockedForTest(Bridge& bridge);
// The services on the process bridge; the scene state's mutex must be held
// while they are used.
NativeFrameOutputServices BridgeFrameOutputServicesLocked(Bridge& bridge);
// A ready surface as a scene frame: its Direct3D 11 texture (the converted
// one of a converting surface) through the hand-off with the captured gamma,
// else through the shared publication. Bridge mutex held.
void PublishOutputSurfaceLocked(Bridge& bridge, NativeRenderSurface& surface);

// The texture a surface publishes on Direct3D 11: the converted one of a
// converting surface, else its target's; null on other back ends.
ID3D11Texture2D* PublishedD3D11Texture(NativeRenderSurface& surface);

NativeFrameOutputOptions CurrentFrameOutputOptions();
NativeOutputCaptureOptions CurrentOutputCaptureOptions();

// For tests: fresh counters.
void ResetFrameOutputStateForTest();

}  // namespace qel::native
