#pragma once

// The demo's camera cut: once a lap the second view stands turned half
// round for one frame, as a title's camera jumps on a scene change, then
// turns back. The record keeps the schedule and, while the view stands
// turned, the view's own matrices to put back.

#include <cstdint>

#include "guest_records.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoCameraCutAddress = 0x82086800;
inline constexpr std::uint32_t kCameraCutLapOffset = 0x00;
inline constexpr std::uint32_t kCameraCutFrameOffset = 0x04;
inline constexpr std::uint32_t kCameraCutViewOffset = 0x08;
// 1 while the view stands turned.
inline constexpr std::uint32_t kCameraCutTurnedOffset = 0x0C;
// The view's own view and view-projection matrices, as the guest keeps them.
inline constexpr std::uint32_t kCameraCutSavedOffset = 0x10;
inline constexpr std::uint32_t kDemoCameraCutSize = 0x90;

// The render helper's second view (kDemoSecondViewAddress), which sees no
// objects. One frame a lap of 600, never a captured one.
inline constexpr std::uint32_t kDemoCameraCutView = 0x82010200;
inline constexpr std::uint32_t kDemoCameraCutLap = 600;
inline constexpr std::uint32_t kDemoCameraCutFrame = 457;

inline void WriteDemoCameraCut(const GuestPoker& poker) {
  poker.Zero(kDemoCameraCutAddress, kDemoCameraCutSize);
  poker.U32(kDemoCameraCutAddress + kCameraCutLapOffset, kDemoCameraCutLap);
  poker.U32(kDemoCameraCutAddress + kCameraCutFrameOffset, kDemoCameraCutFrame);
  poker.U32(kDemoCameraCutAddress + kCameraCutViewOffset, kDemoCameraCutView);
}

}  // namespace qel::demo
