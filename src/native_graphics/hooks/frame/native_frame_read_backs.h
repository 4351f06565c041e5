#pragma once

// Read-backs and captures of the frame the ordinary output publishes, at
// the frames the read-back options name: the output as the window gets it
// (the post's picture and everything drawn over it), read once the frame
// output routine runs.
//
// At the read-back frame it logs the clear (also through the captured
// display gamma), the centre, the corner quad and the untextured Utility
// quads drawn onto the output against what the guest asked for; the capture frames' outputs are written as BMP files
// beside the log.

#include <cstdint>
#include <optional>

#include "native_graphics/presentation/native_display_layout.h"

namespace qel::native {

struct Bridge;
class GuestReader;

// Counts the output's frame and reads it back when asked; the frame output
// runs it for every frame but a shadow render's. Under the bridge gate and
// mutex; never throws.
void ReadBackNativeFrameLocked(Bridge& bridge, const GuestReader& reader, std::uint32_t owner);

// Makes the frame output run the read-backs. UI thread, at start-up.
void InstallNativeFrameReadBacks();

// An 8-bit channel as the window shows it through the gamma (unchanged
// without one); channel 3 (alpha) is never mapped.
std::uint8_t ChannelThroughGamma(const std::optional<NativeDisplayGamma>& gamma, std::uint32_t channel,
                                     std::uint8_t value);

}  // namespace qel::native
