// The demo title's frame output: the ordinary output of the full scene is
// posted and then output through 0x8219C840, as the real title ends a frame
// that went through the ordinary output.

#include "demo_full_scene.h"
#include "demo_hud.h"
#include "demo_movie.h"
#include "demo_post_effect.h"
#include "guest_records_full_scene.h"
#include "guest_records_frame_output.h"
#include "guest_records_quad_list.h"

namespace qel::demo {

void DemoFrameOutput(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner) {
  ctx.r3.u64 = owner;
  PPC_CALL_GUEST(kGuestDemoOutputPost, kDemoOutputPostReturn);
}

void DemoFramePublish(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner) {
  ctx.r3.u64 = owner;
  PPC_CALL_GUEST(kGuestFrameOutput, kDemoFrameOutputReturn);
}

}  // namespace qel::demo

using namespace qel::demo;

// Frame output: r3 = scene owner. Counts the output and keeps its owner.
PPC_FUNC_IMPL(sub_8219C840) {
  const std::uint32_t record = kDemoFrameOutputRecordAddress;
  PPC_STORE_U32(record + kFrameOutputCountOffset, PPC_LOAD_U32(record + kFrameOutputCountOffset) + 1);
  PPC_STORE_U32(record + kFrameOutputOwnerOffset, ctx.r3.u32);
}

// Output post: r3 = scene owner. The host renderer fills the scene's output
// from its colour; the HUD is drawn over it on the owner's device, where
// the scene's end bound the output surface. A movie frame and the quad
// list go under the HUD.
PPC_FUNC_IMPL(sub_821A8800) {
  PPC_STORE_U32(kDemoOutputPostedAddress, 1);
  const std::uint32_t device = PPC_LOAD_U32(ctx.r3.u32 + kSceneOwnerDeviceField);
  DemoPlayMovie(ctx, base, device);
  ctx.r3.u64 = device;
  ctx.r4.u64 = kDemoQuadListRecordAddress;
  PPC_CALL_GUEST(kGuestDemoQuadListDraw, kDemoQuadListDrawReturn);
  DemoDrawHud(ctx, base, device);
}
