// The demo's corner quad constants, written by the guest every frame so
// that the host's corner draw follows the frame number.

#include "guest_records.h"
#include "guest_records_corner.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"

using namespace qel::demo;

// Corner constants: r3 = scene manager, r4 = the constants record. Places
// and tints the quad for the scene's current frame.
PPC_FUNC_IMPL(sub_821A5E40) {
  const std::uint32_t record = PPC_LOAD_U32(ctx.r3.u32 + kSceneFrameRecordOffset);
  const std::uint32_t frame = PPC_LOAD_U32(record + kFrameNumberOffset);
  BigEndianWriter out = GuestRecordWriter(base, ctx.r4.u32, kCornerConstantsSize);
  WriteDemoCornerConstants(out, DemoCornerConstantsAt(frame));
}
