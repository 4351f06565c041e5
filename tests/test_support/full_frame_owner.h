#pragma once

// The render helper's owner as the full-frame tests lay it out in the test
// image: its renderer object (slot 3 the guest's finish stage), the post
// object, the far depth word, one overlay listener (slot 3 per view, slot 4
// per HUD phase) and a list of views with the render request set. Written
// with the demo title's record writers and offsets.

#include <cstdint>

#include "guest_records_frame_loop.h"
#include "test_support/guest_test_world.h"

namespace qel::test {

inline constexpr std::uint32_t kFullFrameOwner = 0x82100000;
inline constexpr std::uint32_t kFullFrameRendererObject = 0x82110000;
inline constexpr std::uint32_t kFullFrameRendererVtable = 0x82110100;
inline constexpr std::uint32_t kFullFrameFinishStage = 0x820B0B80;
inline constexpr std::uint32_t kFullFramePostObject = 0x82120000;
inline constexpr std::uint32_t kFullFrameViews = 0x82300000;  // view records, 0x400 apart
inline constexpr std::uint32_t kFullFrameViewStride = 0x400;
inline constexpr std::uint32_t kFullFrameViewVtable = 0x82128000;
inline constexpr std::uint32_t kFullFrameViewOverlay = 0x82128100;
inline constexpr std::uint32_t kFullFrameNodes = 0x82200000;  // view-list nodes, 16 bytes apart
inline constexpr std::uint32_t kFullFrameListeners = 0x82140000;
inline constexpr std::uint32_t kFullFrameListenerVtable = 0x82140100;
inline constexpr std::uint32_t kFullFrameListenerOverlay = 0x82140200;
inline constexpr std::uint32_t kFullFrameListenerPhase = 0x82140300;
// The frame's scene record, below the caller's stack pointer.
inline constexpr std::uint32_t kFullFrameSceneRecord = kGuestStackTop - 144;
// Guest globals the frame reads: the post object and the far depth (1.0).
inline constexpr std::uint32_t kGuestPostObjectWord = 0x8257C030;
inline constexpr std::uint32_t kGuestDepthFarWord = 0x820009A4;

inline constexpr std::uint32_t FullFrameView(std::uint32_t i) { return kFullFrameViews + kFullFrameViewStride * i; }

// A view list of `count` views, each of the test's view class (slot 4 its
// overlay), and the second render request byte set.
inline void WriteFullFrameViews(GuestTestWorld& world, std::uint32_t count) {
  namespace demo = qel::demo;
  std::uint8_t* base = world.base();
  constexpr std::uint32_t kNode = demo::kDemoListNodeSize;
  demo::GuestRecordWriter(base, kFullFrameOwner + demo::kRenderRequestedOffset + 1, 1).U8(1);
  demo::GuestRecordWriter(base, kFullFrameOwner + demo::kRenderViewFirstOffset, 4).U32(kFullFrameNodes);
  for (std::uint32_t i = 0; i < count; ++i) {
    demo::GuestRecordWriter(base, kFullFrameNodes + kNode * i, kNode)
        .U32(kFullFrameNodes + kNode * (i + 1))
        .Seek(demo::kListNodeObjectOffset)
        .U32(FullFrameView(i));
    demo::GuestRecordWriter(base, FullFrameView(i), 4).U32(kFullFrameViewVtable);
  }
  demo::GuestRecordWriter(base, kFullFrameViewVtable + 16, 4).U32(kFullFrameViewOverlay);
  demo::GuestRecordWriter(base, kFullFrameOwner + demo::kRenderViewEndOffset, 4).U32(kFullFrameNodes + kNode * count);
}

// The owner and what it names, with `views` views.
inline void WriteFullFrameOwner(GuestTestWorld& world, std::uint32_t views) {
  namespace demo = qel::demo;
  std::uint8_t* base = world.base();
  demo::GuestRecordWriter(base, kFullFrameOwner + demo::kRenderDispatcherOffset, 4).U32(kFullFrameRendererObject);
  demo::GuestRecordWriter(base, kFullFrameRendererObject, 4).U32(kFullFrameRendererVtable);
  demo::GuestRecordWriter(base, kFullFrameRendererVtable + 12, 4).U32(kFullFrameFinishStage);
  demo::GuestRecordWriter(base, kGuestPostObjectWord, 4).U32(kFullFramePostObject);
  demo::GuestRecordWriter(base, kGuestDepthFarWord, 4).F32(1.0f);
  // One listener: the sentinel at owner+2232 leads to its node, which
  // leads back and names the listener at +12.
  demo::GuestRecordWriter(base, kFullFrameOwner + demo::kRenderOverlaySentinelOffset, 4).U32(kFullFrameListeners);
  demo::GuestRecordWriter(base, kFullFrameListeners, 4).U32(kFullFrameListeners + 0x40);
  demo::GuestRecordWriter(base, kFullFrameListeners + 0x40, demo::kDemoListNodeSize)
      .U32(kFullFrameListeners)
      .Seek(demo::kOverlayNodeObjectOffset)
      .U32(kFullFrameListeners + 0x80);
  demo::GuestRecordWriter(base, kFullFrameListeners + 0x80, 4).U32(kFullFrameListenerVtable);
  demo::GuestRecordWriter(base, kFullFrameListenerVtable + 12, 8)
      .U32(kFullFrameListenerOverlay)
      .U32(kFullFrameListenerPhase);
  WriteFullFrameViews(world, views);
}

}  // namespace qel::test
