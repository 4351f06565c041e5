// The demo title's render list step: the between-frame step calls it to
// move the render list's objects, as the guest's scene update would.

#include "demo_guest_calls.h"
#include "demo_queue_geometry.h"
#include "guest_records.h"
#include "guest_records_depth_key.h"
#include "guest_records_model_passes.h"
#include "guest_records_passing_tree.h"
#include "guest_records_render_list.h"
#include "qelvane_pch.h"

using namespace qel::demo;

namespace {

constexpr std::uint32_t kGuestDeviceMemoryFree = 0x8212F4B8;
constexpr std::uint32_t kRenderListStepFreeReturn = 0x821A80F0;

}  // namespace

// Render list step: r3 = scene manager. Every object but the first tree
// goes to its place for this frame, the broken object's tree root with it;
// the first tree stands still, so that its entry stays shared (the strip's
// bones follow the skeletal update, demo_skeletal.cpp). The broken object's
// state word counts the seconds; the dummy's spheres sway. Every 300 frames the
// strip is built on its other resource and the old one is freed.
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
  poker.U32(kDemoBrokenObject + kBrokenStateWordOffset, frame / 60);
  WriteDemoPassingTreeBounds(poker, frame);
  WriteDemoDepthKeyWords(poker, frame);
  poker.F32(kDemoPartsObject + kPartsSphereTimeOffset, DemoPartsSphereTime(frame));
  if (frame == 0 || frame % kDemoStripRebuildEvery != 0) return;

  const std::uint32_t old_resource = PPC_LOAD_U32(kDemoStripInstance + 4) - 0x20;
  WriteDemoStripModel(poker, kDemoStripInstance, DemoStripNextResource(old_resource + 0x20));
  UseDemoModelPasses(poker, DemoStripNextResource(old_resource + 0x20) + 0xA0);
  EnterFrame(ctx, base, 0x60);
  BuildDemoRegistryModelBuffers(ctx, base, DemoStripNextResource(old_resource + 0x20), 0x821A80F4);
  ctx.r3.u64 = old_resource;
  ctx.r4.u64 = 0;
  PPC_CALL_GUEST(kGuestDeviceMemoryFree, kRenderListStepFreeReturn);
  LeaveFrame(ctx, base, 0x60);
}
