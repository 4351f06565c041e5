#pragma once

// The demo title's render-side records, as the guest engine's render helper
// walks them: a render manager with one view, one gatherer, an empty
// overlay list and no presentation phases; the gatherer links two render
// objects (buckets 5 and 200) whose draw slot counts its calls; the
// dispatcher's presentation slot draws and presents the frame on the
// demo's scene manager. And the frame loop's counters.

#include <cstdint>

#include "guest_records.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoRenderManagerAddress = 0x8200F000;
inline constexpr std::uint32_t kDemoRenderManagerSize = 0x8E0;
inline constexpr std::uint32_t kDemoViewNodeAddress = 0x8200F900;
inline constexpr std::uint32_t kDemoViewEndAddress = 0x8200F910;
inline constexpr std::uint32_t kDemoGathererNodeAddress = 0x8200F920;
inline constexpr std::uint32_t kDemoGathererEndAddress = 0x8200F930;
inline constexpr std::uint32_t kDemoOverlaySentinelAddress = 0x8200F940;
inline constexpr std::uint32_t kDemoListNodeSize = 0x10;
inline constexpr std::uint32_t kDemoDispatcherAddress = 0x8200F980;
inline constexpr std::uint32_t kDemoDispatcherSize = 0x10;
inline constexpr std::uint32_t kDemoDispatcherMethodsAddress = 0x8200F9C0;
inline constexpr std::uint32_t kDemoViewMethodsAddress = 0x8200F9E0;
inline constexpr std::uint32_t kDemoGathererMethodsAddress = 0x8200FA00;
inline constexpr std::uint32_t kDemoObjectMethodsAddress = 0x8200FA20;
inline constexpr std::uint32_t kDemoMethodTableSize = 0x14;
inline constexpr std::uint32_t kDemoGathererAddress = 0x8200FA40;
inline constexpr std::uint32_t kDemoGathererSize = 0x10;
inline constexpr std::uint32_t kDemoViewAddress = 0x8200FA80;
inline constexpr std::uint32_t kDemoViewSize = 0x194;
inline constexpr std::uint32_t kDemoRenderObjectAddresses[2] = {0x8200FC40, 0x8200FC80};
inline constexpr std::uint8_t kDemoRenderObjectBuckets[2] = {5, 200};
inline constexpr std::uint32_t kDemoRenderObjectSize = 0x40;
inline constexpr std::uint32_t kDemoFrameLoopRecordAddress = 0x8200FD00;
inline constexpr std::uint32_t kDemoFrameLoopRecordSize = 0x40;

// Render manager (the render helper's r3).
inline constexpr std::uint32_t kRenderViewFirstOffset = 0x00;
inline constexpr std::uint32_t kRenderViewEndOffset = 0x0C;
inline constexpr std::uint32_t kRenderGathererFirstOffset = 0x2C;
inline constexpr std::uint32_t kRenderGathererEndOffset = 0x38;
inline constexpr std::uint32_t kRenderDispatcherOffset = 0x84;
inline constexpr std::uint32_t kRenderPassCounterOffset = 0x88;
inline constexpr std::uint32_t kRenderPhaseFirstOffset = 0x8C;
inline constexpr std::uint32_t kRenderPhaseEndOffset = 0x90;
inline constexpr std::uint32_t kRenderInputListsOffset = 0xA8;
inline constexpr std::uint32_t kRenderBucketListsOffset = 0x4A8;
inline constexpr std::uint32_t kRenderRequestedOffset = 0x8A8;  // two bytes
inline constexpr std::uint32_t kRenderOverlaySentinelOffset = 0x8B8;
inline constexpr std::uint32_t kRenderResourceStateOffset = 0x8D5;  // two bytes
// List nodes: next, then the object at +0x08 (overlays: +0x0C).
inline constexpr std::uint32_t kListNodeObjectOffset = 0x08;
inline constexpr std::uint32_t kOverlayNodeObjectOffset = 0x0C;
// Dispatcher: method table, the demo's scene manager it draws on.
inline constexpr std::uint32_t kDispatcherSceneOffset = 0x04;
// Gatherer: method table, render manager, its two objects.
inline constexpr std::uint32_t kGathererManagerOffset = 0x04;
inline constexpr std::uint32_t kGathererObjectsOffset = 0x08;
inline constexpr std::uint32_t kViewPassWordOffset = 0x190;
// Render object: method table, bucket byte, scratch pointer, draw count, next.
inline constexpr std::uint32_t kRenderObjectBucketOffset = 0x29;
inline constexpr std::uint32_t kRenderObjectScratchOffset = 0x2C;
inline constexpr std::uint32_t kRenderObjectDrawsOffset = 0x30;
inline constexpr std::uint32_t kRenderObjectNextOffset = 0x3C;
// Frame loop record: counters of the render callbacks and the tick read.
inline constexpr std::uint32_t kLoopPassBeginsOffset = 0x00;
inline constexpr std::uint32_t kLoopPassEndsOffset = 0x04;
inline constexpr std::uint32_t kLoopGathersOffset = 0x08;
inline constexpr std::uint32_t kLoopViewDrawsOffset = 0x0C;
inline constexpr std::uint32_t kLoopPresentationsOffset = 0x10;
inline constexpr std::uint32_t kLoopBucketWalksOffset = 0x14;  // the guest bucket routine's runs
inline constexpr std::uint32_t kLoopTickReadsOffset = 0x18;
inline constexpr std::uint32_t kLoopLastTickOffset = 0x20;  // u64

// The demo's render callbacks.
inline constexpr std::uint32_t kGuestBucketRoutine = 0x821A3BA0;
inline constexpr std::uint32_t kGuestTickRead = 0x821BEB38;
inline constexpr std::uint32_t kGuestPassBegin = 0x821A7000;
inline constexpr std::uint32_t kGuestPassEnd = 0x821A7010;
inline constexpr std::uint32_t kGuestPresentation = 0x821A7020;
inline constexpr std::uint32_t kGuestPresentationEnd = 0x821A7030;
inline constexpr std::uint32_t kGuestGather = 0x821A7040;
inline constexpr std::uint32_t kGuestViewDraw = 0x821A7050;
inline constexpr std::uint32_t kGuestObjectDraw = 0x821A7060;

inline void WriteDemoFrameLoop(BigEndianWriter& out, std::uint32_t base_address) {
  const auto at = [&](std::uint32_t address) -> BigEndianWriter& { return out.Seek(address - base_address); };
  at(kDemoRenderManagerAddress).U32(kDemoViewNodeAddress);
  at(kDemoRenderManagerAddress + kRenderViewEndOffset).U32(kDemoViewEndAddress);
  at(kDemoRenderManagerAddress + kRenderGathererFirstOffset).U32(kDemoGathererNodeAddress);
  at(kDemoRenderManagerAddress + kRenderGathererEndOffset).U32(kDemoGathererEndAddress);
  at(kDemoRenderManagerAddress + kRenderDispatcherOffset).U32(kDemoDispatcherAddress).U32(0).U32(0).U32(0);
  at(kDemoRenderManagerAddress + kRenderRequestedOffset).U8(1);
  at(kDemoRenderManagerAddress + kRenderOverlaySentinelOffset).U32(kDemoOverlaySentinelAddress);
  at(kDemoRenderManagerAddress + kDemoRenderManagerSize - 4).U32(0);

  at(kDemoViewNodeAddress).U32(kDemoViewEndAddress).U32(0).U32(kDemoViewAddress).U32(0);
  at(kDemoViewEndAddress).U32(0).U32(0).U32(0).U32(0);
  at(kDemoGathererNodeAddress).U32(kDemoGathererEndAddress).U32(0).U32(kDemoGathererAddress).U32(0);
  at(kDemoGathererEndAddress).U32(0).U32(0).U32(0).U32(0);
  // An empty circular overlay list: the sentinel is its own next node.
  at(kDemoOverlaySentinelAddress).U32(kDemoOverlaySentinelAddress).U32(0).U32(0).U32(0);

  at(kDemoDispatcherAddress).U32(kDemoDispatcherMethodsAddress).U32(kDemoSceneManagerAddress).U32(0).U32(0);
  at(kDemoDispatcherMethodsAddress).U32(0).U32(kGuestPassBegin).U32(kGuestPassEnd).U32(kGuestPresentation)
      .U32(kGuestPresentationEnd);
  at(kDemoViewMethodsAddress).U32(0).U32(0).U32(0).U32(0).U32(kGuestViewDraw);
  at(kDemoGathererMethodsAddress).U32(0).U32(0).U32(kGuestGather).U32(0).U32(0);
  at(kDemoObjectMethodsAddress).U32(0).U32(0).U32(0).U32(0).U32(kGuestObjectDraw);
  at(kDemoGathererAddress)
      .U32(kDemoGathererMethodsAddress)
      .U32(kDemoRenderManagerAddress)
      .U32(kDemoRenderObjectAddresses[0])
      .U32(kDemoRenderObjectAddresses[1]);
  at(kDemoViewAddress).U32(kDemoViewMethodsAddress);
  at(kDemoViewAddress + kViewPassWordOffset).U32(1);
  for (int i = 0; i < 2; ++i) {
    at(kDemoRenderObjectAddresses[i]).U32(kDemoObjectMethodsAddress);
    at(kDemoRenderObjectAddresses[i] + kRenderObjectBucketOffset).U8(kDemoRenderObjectBuckets[i]);
    at(kDemoRenderObjectAddresses[i] + kDemoRenderObjectSize - 4).U32(0);
  }
  at(kDemoFrameLoopRecordAddress).Zeros(kDemoFrameLoopRecordSize);
}

}  // namespace qel::demo
