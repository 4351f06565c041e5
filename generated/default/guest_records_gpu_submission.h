#pragma once

// The demo title's submission data: the word the worker signal delivery
// reads the device through, the per-frame counters, a small command ring,
// and the guest routines' addresses, shared with the tests. In the range
// 0x8201E000-0x8201F000 (the audio records moved here from 0x82000700, so
// that the guest's words at 0x8200071C, 0x82000720 and 0x82000800 are free).

#include <cstdint>

namespace qel::demo {

// 0x82000720 holds the address of the variable that holds the device.
inline constexpr std::uint32_t kGuestCurrentDeviceGlobal = 0x82000720;
inline constexpr std::uint32_t kDemoCurrentDeviceAddress = 0x8201E200;
// Counters: submissions (frames), worker runs, fence waits, and the demo
// GPU's undelivered signal argument (the guest road only).
inline constexpr std::uint32_t kDemoSubmissionCountersAddress = 0x8201E210;
inline constexpr std::uint32_t kDemoSubmissionCountersSize = 16;
inline constexpr std::uint32_t kSubmissionFramesOffset = 0;
inline constexpr std::uint32_t kSubmissionWorkerRunsOffset = 4;
inline constexpr std::uint32_t kSubmissionFenceWaitsOffset = 8;
inline constexpr std::uint32_t kSubmissionPendingArgumentOffset = 12;
// The command ring: one frame's signal and fence (140 bytes) fit past its end.
inline constexpr std::uint32_t kDemoRingAddress = 0x8201E800;
inline constexpr std::uint32_t kDemoRingSize = 0x800;
inline constexpr std::uint32_t kDemoRingEnd = kDemoRingAddress + kDemoRingSize - 0xA0;
inline constexpr std::uint32_t kDemoRingMask = 0x3FF;

// Device words.
inline constexpr std::uint32_t kDeviceRingEndOffset = 0x30;
inline constexpr std::uint32_t kDeviceRingWriteIndexOffset = 0x2A44;
inline constexpr std::uint32_t kDeviceWorkerArgumentOffset = 0x2A94;
inline constexpr std::uint32_t kDeviceWorkerEventsOffset = 0x2BDC;
inline constexpr std::uint32_t kDeviceWorkerEventStride = 56;
inline constexpr std::uint32_t kDeviceRingIndexMaskOffset = 0x34A8;
inline constexpr std::uint32_t kDeviceRunStartOffset = 0x34C4;
// Words the present-profiling timer drop reads before it drops the
// device's timer: the device's use count (the model buffer cleanups count
// on in it) and the stamp of the device's set-up, both non-zero once the
// title has set its device up.
inline constexpr std::uint32_t kDeviceUseCountOffset = 0x34;
inline constexpr std::uint32_t kDeviceSetUpStampOffset = 0x2A00;
// The tracked cache range; this u64 value means none.
inline constexpr std::uint32_t kDeviceTrackedRangeOffset = 0x2D18;
inline constexpr std::uint64_t kTrackedRangeNone = 0xFFFFFFFF;

// The worker signal: its callback and CPUs 0 and 1.
inline constexpr std::uint32_t kWorkerSignalCallback = 0x8214EBA0;
inline constexpr std::uint32_t kWorkerSignalFlags = 0x03000000;
inline constexpr std::uint32_t kWorkerSignalPacketSize = 100;

// Guest routines.
inline constexpr std::uint32_t kGuestDeviceReset = 0x8213D298;
inline constexpr std::uint32_t kGuestRingWrap = 0x8213CC20;
inline constexpr std::uint32_t kGuestSignalCommand = 0x8213C9F0;
inline constexpr std::uint32_t kGuestSubmissionFlush = 0x8213CF60;
inline constexpr std::uint32_t kGuestFenceWait = 0x8213C928;
inline constexpr std::uint32_t kGuestCacheSaveRegisters = 0x821E7F54;
inline constexpr std::uint32_t kGuestCacheRestoreRegisters = 0x821E7FA4;
// Present profiling: the marker writer, the result query (kind 6) and
// the marker slots at the fence block + 0x40 (eight words).
inline constexpr std::uint32_t kGuestProfilingMarker = 0x821390B8;
inline constexpr std::uint32_t kGuestProfilingQuery = 0x82138158;
inline constexpr std::uint32_t kProfilingQueryKind = 6;
inline constexpr std::uint32_t kMarkerSlotsOffset = 0x40;
inline constexpr std::uint32_t kMarkerSlots = 8;
inline constexpr std::uint32_t kDeviceConsumerSequenceOffset = 0x4E50;
inline constexpr std::uint32_t kDeviceProducerSequenceOffset = 0x4E54;
// Demo-own: the frame's submission.
inline constexpr std::uint32_t kGuestDemoSubmission = 0x821A8700;

// The ring's own writers and waits, and the cache ranges: each frame's
// submission waits for ring room (position and drain, both caught up),
// writes a two-word run straight into the ring and asks the device's cache
// flush (0x8214ECD8) for its ranges; every 300th frame it drops the
// present-profiling timer. The record holds the run's words, the cache
// flush's two result words and what the guest saw: ring writes, ring
// waits, cache calls that reported no words and timer drops.
inline constexpr std::uint32_t kGuestRingWrite = 0x8213BD90;
inline constexpr std::uint32_t kGuestRingPositionWait = 0x8213BC48;
inline constexpr std::uint32_t kGuestRingDrainWait = 0x8213BCE0;
inline constexpr std::uint32_t kGuestCacheRanges = 0x8213C5F0;
inline constexpr std::uint32_t kGuestDeviceCacheFlush = 0x8214ECD8;
inline constexpr std::uint32_t kDeviceCacheFlushCall = 0x8214ED04;
inline constexpr std::uint32_t kGuestProfilingDrop = 0x82138E00;
inline constexpr std::uint32_t kDemoRingRecordAddress = 0x8201E240;
inline constexpr std::uint32_t kDemoRingRecordSize = 0x28;
inline constexpr std::uint32_t kRingRunWordsOffset = 0x00;  // 2 words
inline constexpr std::uint32_t kRingRunWords = 2;
inline constexpr std::uint32_t kCacheAddressWordOffset = 0x08;
inline constexpr std::uint32_t kCacheCountWordOffset = 0x0C;
inline constexpr std::uint32_t kRingWritesOffset = 0x10;
inline constexpr std::uint32_t kRingWaitsOffset = 0x14;
inline constexpr std::uint32_t kCacheEmptyOffset = 0x18;
inline constexpr std::uint32_t kTimerDropsOffset = 0x1C;
inline constexpr std::uint32_t kTimerDropEvery = 300;
// Every 300th frame, half-way between the timer drops, the frame's draws
// leave a tracked cache range (the ring's first 0x100 bytes): the cache
// flush reserves space for its packet (0x8213C328) and hands the range to
// 0x8213BE68, which takes it into the two words it is given (the range's
// address and length) and leaves the device with none. The record keeps
// the last range so taken; the packet space holds the guest's packets.
inline constexpr std::uint32_t kTrackedRangeEvery = 300;
inline constexpr std::uint64_t kDemoTrackedRange = (std::uint64_t{0x0201E800} << 32) | 0x100;
inline constexpr std::uint32_t kRangeTakenAddressOffset = 0x20;
inline constexpr std::uint32_t kRangeTakenLengthOffset = 0x24;
inline constexpr std::uint32_t kGuestCommandReserve = 0x8213C328;
inline constexpr std::uint32_t kGuestTrackedRangeFlush = 0x8213BE68;
inline constexpr std::uint32_t kDeviceCacheFlagsOffset = 0x2A3A;
inline constexpr std::uint32_t kCachePacketWords = 11;
inline constexpr std::uint32_t kDemoCachePacketSpaceAddress = 0x8201E280;
inline constexpr std::uint32_t kDemoCachePacketSpaceSize = 0x60;
inline constexpr std::uint32_t kFenceBlockReadPositionOffset = 4;
inline constexpr std::uint32_t kFenceBlockDrainPositionOffset = 0x3C;

}  // namespace qel::demo
