#pragma once

// Submission of guest command ranges without a GPU (0x8213C410 and the
// single-range dispatch 0x8213C868). Nothing reads the guest ring, so no
// packet is written: the ring write index moves in the host submission
// cursor and is written back, the observer and the submission callback are
// called as the guest calls them, and the captured worker signals and
// fences inside the ranges are marked submitted behind the open scene
// frame. Native when qel_native_host or the host gate is on.
//
// Locks: the bridge gate (re-entrant) for the whole submission, then the
// signal submission scope, then the bridge mutex for the short cursor and
// queue sections only, never across a guest call.

#include <cstdint>
#include <span>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestSubmitRanges = 0x8213C410;
inline constexpr std::uint32_t kGuestDispatchRange = 0x8213C868;
// The guest's pending-list append, called while the worker is busy.
inline constexpr std::uint32_t kGuestPendingListAppend = 0x8213C018;

// Device words of the submission.
inline constexpr std::uint32_t kDeviceModeFlagsOffset = 0x2A39;
inline constexpr std::uint32_t kDeviceWorkerBusyCountOffset = 0x2A74;
inline constexpr std::uint32_t kDevicePendingLockOffset = 0x2A78;
inline constexpr std::uint32_t kDeviceHoldOffset = 0x3290;
inline constexpr std::uint32_t kDeviceObserverOffset = 0x4DF4;
inline constexpr std::uint32_t kDeviceSubmitCallbackOffset = 0x4E84;
// Mode bit 1: observer-only submissions.
inline constexpr std::uint8_t kDeviceObserverOnlyFlag = 0x02;

struct NativeSignalRange {
  std::uint32_t words = 0;
  std::uint32_t address = 0;
};

// The address the observer and the callback are given for a range.
inline std::uint32_t ObserverRangeAddress(std::uint32_t address) {
  return address < 0x20000000u ? address - 0x40000000u : address - 0x41000000u;
}

// The native body of both overrides, on the caller's thread; the caller's
// r3 receives the copy's r3. Throws the Part's texts ("native submission
// cursor is not initialized", "... reset during submission", "native signal
// submission range overflow", "invalid native submission observer stack").
void SubmitNativeSignalRanges(PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                              std::span<const NativeSignalRange> ranges);

// Adds `amount` to the big-endian word at `host` with a compare-and-
// exchange, so two threads adding at once both count.
void AddGuestU32Atomically(std::uint8_t* host, std::uint32_t amount);

bool InstallNativeSubmissionDispatchOverrides();

// For tests: the dispatch audit's count of one caller class (0..9).
std::uint64_t NativeDispatchAuditCountForTest(std::uint32_t caller_class);
void ResetNativeDispatchAuditForTest();

}  // namespace qel::native
