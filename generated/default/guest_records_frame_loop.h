#pragma once

// The demo title's render-side records, as the guest engine's render helper
// walks them: a render manager with two views (in the host's layout), one
// gatherer, an overlay list of one listener and two HUD phases; the
// gatherer links two render
// objects (buckets 5 and 200) whose draw slot counts its calls; the
// dispatcher's presentation slot draws and presents the frame on the
// demo's scene manager. And the frame loop's counters.

#include <array>
#include <cmath>
#include <cstdint>

#include "guest_records.h"
#include "guest_records_between_frames.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoRenderManagerAddress = 0x8200F000;
inline constexpr std::uint32_t kDemoRenderManagerSize = 0x8E0;
inline constexpr std::uint32_t kDemoViewNodeAddress = 0x8200F900;
inline constexpr std::uint32_t kDemoViewEndAddress = 0x8200F910;
inline constexpr std::uint32_t kDemoGathererNodeAddress = 0x8200F920;
inline constexpr std::uint32_t kDemoGathererEndAddress = 0x8200F930;
inline constexpr std::uint32_t kDemoOverlaySentinelAddress = 0x8200F940;
inline constexpr std::uint32_t kDemoListNodeSize = 0x10;
// The dispatcher is the renderer object the post chain reads as its owner
// (guest_records_post.h lays out the rest of it).
inline constexpr std::uint32_t kDemoDispatcherAddress = 0x82096400;
inline constexpr std::uint32_t kDemoDispatcherSize = 0x260;
inline constexpr std::uint32_t kDemoDispatcherMethodsAddress = 0x8200F9C0;
inline constexpr std::uint32_t kDemoViewMethodsAddress = 0x8200F9E0;
inline constexpr std::uint32_t kDemoGathererMethodsAddress = 0x8200FA00;
inline constexpr std::uint32_t kDemoObjectMethodsAddress = 0x8200FA20;
inline constexpr std::uint32_t kDemoMethodTableSize = 0x14;
inline constexpr std::uint32_t kDemoGathererAddress = 0x8200FA40;
inline constexpr std::uint32_t kDemoGathererSize = 0x10;
// The view's listener: its node in the overlay list, the listener and its
// methods (slot 3 per view, slot 4 per HUD phase).
inline constexpr std::uint32_t kDemoListenerNodeAddress = 0x8200FA80;
inline constexpr std::uint32_t kDemoListenerAddress = 0x8200FA90;
inline constexpr std::uint32_t kDemoListenerSize = 0x10;
inline constexpr std::uint32_t kDemoListenerMethodsAddress = 0x8200FAA0;
// The view record: projection, view and view-projection at +32, +96, +160,
// the pass word at +400 and the viewport rectangle (left, top, width,
// height floats) at +488.
inline constexpr std::uint32_t kDemoViewAddress = 0x82010000;
inline constexpr std::uint32_t kDemoViewSize = 0x200;
// The second view: the same camera and surface; no object is gathered for
// it and its own draw only counts, so a frame's picture is the first view's.
inline constexpr std::uint32_t kDemoSecondViewNodeAddress = 0x8200FAC0;
inline constexpr std::uint32_t kDemoSecondViewMethodsAddress = 0x8200FAE0;
inline constexpr std::uint32_t kDemoSecondViewAddress = 0x82010200;
inline constexpr std::uint32_t kDemoRenderViews = 2;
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
inline constexpr std::uint32_t kViewProjectionOffset = 0x20;
inline constexpr std::uint32_t kViewViewOffset = 0x60;
inline constexpr std::uint32_t kViewViewProjectionOffset = 0xA0;
// The camera's own world: where what follows the camera (the sky) stands.
inline constexpr std::uint32_t kViewCameraWorldOffset = 0xE0;
inline constexpr std::uint32_t kViewRectangleOffset = 0x1E8;
// The camera's culling block: four side planes (x, y, z, unused) from
// +0x140, then the lowest and the highest view-space z it sees.
inline constexpr std::uint32_t kViewCullPlanesOffset = 0x140;
inline constexpr std::uint32_t kViewCullDepthOffset = 0x180;
// The view's rectangle: the whole scene surface.
inline constexpr std::uint32_t kDemoViewWidth = 1280;
inline constexpr std::uint32_t kDemoViewHeight = 720;
// The HUD phases the helper runs after the presentation.
inline constexpr std::uint32_t kDemoHudPhases = 2;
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
inline constexpr std::uint32_t kLoopListenerViewsOffset = 0x28;   // the listener's per-view calls
inline constexpr std::uint32_t kLoopListenerPhasesOffset = 0x2C;  // its per-phase calls
inline constexpr std::uint32_t kLoopSecondViewDrawsOffset = 0x30;
// The frame number + 1 the buffers were last stepped for: a second render of
// the same frame (a shadow render's guest route) steps them no further.
inline constexpr std::uint32_t kLoopBuffersSteppedOffset = 0x34;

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
inline constexpr std::uint32_t kGuestListenerView = 0x821A7070;
inline constexpr std::uint32_t kGuestListenerPhase = 0x821A7080;
inline constexpr std::uint32_t kGuestSecondViewDraw = 0x821A7090;
inline constexpr std::uint32_t kGuestSceneOpen = 0x821A70A0;

// The scene camera's side planes, unit normals pointing out of its view
// (looking down +z): left and right through x and z, top and bottom
// through y and z, each along the perspective's half angles.
inline std::array<float, 16> DemoSceneCullPlanes() {
  const float across = kDemoSceneCameraAspect / kDemoSceneCameraFocal;
  const float up = 1.0f / kDemoSceneCameraFocal;
  const float a = 1.0f / std::sqrt(1.0f + across * across);
  const float b = 1.0f / std::sqrt(1.0f + up * up);
  return {a, 0, -across * a, 0, -a, 0, -across * a, 0, 0, b, -up * b, 0, 0, -b, -up * b, 0};
}

// A view record's camera (the scene camera: identity view, at the origin,
// its culling block the perspective's volume from 0.9 to 9), pass word and
// whole-surface rectangle.
inline void WriteDemoViewRecord(BigEndianWriter& out, std::uint32_t base_address, std::uint32_t view) {
  const auto matrix = [&](std::uint32_t offset, const std::array<float, 16>& values) {
    BigEndianWriter& at = out.Seek(view + offset - base_address);
    for (const float value : values) at.F32(value);
  };
  const std::array<float, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  matrix(kViewProjectionOffset, DemoSceneCameraProjection());
  matrix(kViewViewOffset, identity);
  matrix(kViewViewProjectionOffset, DemoSceneCameraProjection());
  matrix(kViewCameraWorldOffset, identity);
  matrix(kViewCullPlanesOffset, DemoSceneCullPlanes());
  out.Seek(view + kViewCullDepthOffset - base_address).F32(0.0f).F32(9.0f);
  out.Seek(view + kViewPassWordOffset - base_address).U32(1);
  out.Seek(view + kViewRectangleOffset - base_address)
      .F32(0.0f)
      .F32(0.0f)
      .F32(static_cast<float>(kDemoViewWidth))
      .F32(static_cast<float>(kDemoViewHeight));
}

inline void WriteDemoFrameLoop(BigEndianWriter& out, std::uint32_t base_address) {
  const auto at = [&](std::uint32_t address) -> BigEndianWriter& { return out.Seek(address - base_address); };
  at(kDemoRenderManagerAddress).U32(kDemoViewNodeAddress);
  at(kDemoRenderManagerAddress + kRenderViewEndOffset).U32(kDemoViewEndAddress);
  at(kDemoRenderManagerAddress + kRenderGathererFirstOffset).U32(kDemoGathererNodeAddress);
  at(kDemoRenderManagerAddress + kRenderGathererEndOffset).U32(kDemoGathererEndAddress);
  at(kDemoRenderManagerAddress + kRenderDispatcherOffset).U32(kDemoDispatcherAddress).U32(0).U32(0).U32(0);
  at(kDemoRenderManagerAddress + kRenderRequestedOffset).U8(1);
  at(kDemoRenderManagerAddress + kRenderOverlaySentinelOffset).U32(kDemoOverlaySentinelAddress);
  at(kDemoRenderManagerAddress + kRenderPhaseFirstOffset).U32(0).U32(kDemoHudPhases);
  at(kDemoRenderManagerAddress + kDemoRenderManagerSize - 4).U32(0);

  at(kDemoViewNodeAddress).U32(kDemoSecondViewNodeAddress).U32(0).U32(kDemoViewAddress).U32(0);
  at(kDemoSecondViewNodeAddress).U32(kDemoViewEndAddress).U32(0).U32(kDemoSecondViewAddress).U32(0);
  at(kDemoViewEndAddress).U32(0).U32(0).U32(0).U32(0);
  // The world list: the gatherer, then the map-effect manager.
  at(kDemoGathererNodeAddress).U32(kDemoMapEffectWorldNode).U32(0).U32(kDemoGathererAddress).U32(0);
  at(kDemoMapEffectWorldNode).U32(kDemoGathererEndAddress).U32(0).U32(kDemoMapEffectManagerAddress).U32(0);
  at(kDemoGathererEndAddress).U32(0).U32(0).U32(0).U32(0);
  // A circular overlay list of one listener: the sentinel, then its node.
  at(kDemoOverlaySentinelAddress).U32(kDemoListenerNodeAddress).U32(0).U32(0).U32(0);
  at(kDemoListenerNodeAddress).U32(kDemoOverlaySentinelAddress).U32(0).U32(0).U32(kDemoListenerAddress);
  at(kDemoListenerAddress).U32(kDemoListenerMethodsAddress).U32(0).U32(0).U32(0);
  at(kDemoListenerMethodsAddress).U32(0).U32(0).U32(0).U32(kGuestListenerView).U32(kGuestListenerPhase);

  at(kDemoDispatcherAddress).U32(kDemoDispatcherMethodsAddress).U32(kDemoSceneManagerAddress).U32(0).U32(0);
  at(kDemoDispatcherMethodsAddress).U32(kGuestSceneOpen).U32(kGuestPassBegin).U32(kGuestPassEnd).U32(kGuestPresentation)
      .U32(kGuestPresentationEnd);
  at(kDemoViewMethodsAddress).U32(0).U32(0).U32(0).U32(0).U32(kGuestViewDraw);
  at(kDemoGathererMethodsAddress).U32(0).U32(0).U32(kGuestGather).U32(0).U32(0);
  at(kDemoObjectMethodsAddress).U32(0).U32(0).U32(0).U32(0).U32(kGuestObjectDraw);
  at(kDemoGathererAddress)
      .U32(kDemoGathererMethodsAddress)
      .U32(kDemoRenderManagerAddress)
      .U32(kDemoRenderObjectAddresses[0])
      .U32(kDemoRenderObjectAddresses[1]);
  at(kDemoViewAddress).U32(kDemoViewMethodsAddress).Zeros(kDemoViewSize - 4);
  WriteDemoViewRecord(out, base_address, kDemoViewAddress);
  at(kDemoSecondViewAddress).U32(kDemoSecondViewMethodsAddress).Zeros(kDemoViewSize - 4);
  WriteDemoViewRecord(out, base_address, kDemoSecondViewAddress);
  at(kDemoSecondViewMethodsAddress).U32(0).U32(0).U32(0).U32(0).U32(kGuestSecondViewDraw);
  for (int i = 0; i < 2; ++i) {
    at(kDemoRenderObjectAddresses[i]).U32(kDemoObjectMethodsAddress);
    at(kDemoRenderObjectAddresses[i] + kRenderObjectBucketOffset).U8(kDemoRenderObjectBuckets[i]);
    at(kDemoRenderObjectAddresses[i] + kDemoRenderObjectSize - 4).U32(0);
  }
  at(kDemoFrameLoopRecordAddress).Zeros(kDemoFrameLoopRecordSize);
}

}  // namespace qel::demo
