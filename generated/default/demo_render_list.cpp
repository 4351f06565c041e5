// The demo title's render list step: the between-frame step calls it to
// move the render list's objects, as the guest's scene update would.

#include "guest_records.h"
#include "guest_records_render_list.h"
#include "qelvane_pch.h"

using namespace qel::demo;

// Render list step: r3 = scene manager. Every object but the first tree
// goes to its place for this frame, the broken object's tree root with it;
// the first tree stands still, so that its entry stays shared.
PPC_FUNC_IMPL(sub_821A8000) {
  const std::uint32_t record = PPC_LOAD_U32(ctx.r3.u32 + kSceneFrameRecordOffset);
  const std::uint32_t frame = PPC_LOAD_U32(record + kFrameNumberOffset);
  const GuestPoker poker(base);
  const auto objects = DemoRenderListObjects();
  for (std::uint32_t i = 1; i < kDemoRenderListObjects; ++i) {
    const std::array<float, 16> placement = DemoRenderListPlacement(i, frame);
    poker.Matrix(objects[i] + kRenderObjectTransform, placement);
    poker.U32(objects[i] + kRenderObjectTransformWord, frame);
  }
  poker.Matrix(kDemoBrokenObject + kBrokenRootOffset, DemoRenderListPlacement(3, frame));
}
