#pragma once

// The guest device's CPU worker without a GPU. A worker thread runs the
// worker loop (0x8214E8E0) whenever its event is set: it claims the worker
// and runs its command list, jobs that call guest callbacks and commands
// the interpreter (0x8214E640) runs. On the console the GPU's signal
// commands wake the workers; here the worker signal delivery does, so after
// each run the loop's override keeps polling the device's signals until
// nothing is in flight or an argument was published to the worker. A
// service that sees no progress for qel_native_wait_stall_ms fails naming
// the device instead of spinning for ever.
//
// Both host copies audit each command they visit while
// qel_native_hook_timings is on (kind counts and a per-thread history of
// the last 32 commands, dumped when a cursor or a job looks wrong). The
// loop is native when qel_native_host or the host gate is on; the
// interpreter's host copy runs always.
//
// Command list words (big-endian):
// - bit 31 clear: a job. Low 16 bits the number of calls, bits 16-30 the
//   number of data words; then the callback, its argument and the data.
//   Each call gets r3 = argument, r4 = index, r5 = the data's address.
// - 0xC0000000: the end of the list.
// - top byte 0x81 where the loop reads it: the worker's wait, 0x8214E328
//   with r3 = worker (through its timed-wait override); one word.
// - top byte 0x80: state copy {word, source, destination}: 248 bytes
//   through 0x821E8320, then 0x8214E488 with r3 = worker.
// - top byte 0x82: a range {word (low 24 bits: its size in words),
//   address} submitted through 0x8213C410.
// - top byte 0x8A: a wait: 0x8214E5B8 with r3 = device, then KeUnlockL2.
// - other top bytes 0x81 to 0x8C: skipped with their low 8 bits of
//   payload words.
// - anything else: the interpreter stops there and the loop keeps it as
//   the continuation.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestWorkerLoop = 0x8214E8E0;
inline constexpr std::uint32_t kGuestWorkerCommands = 0x8214E640;
inline constexpr std::uint32_t kGuestWorkerStateApply = 0x8214E488;
inline constexpr std::uint32_t kGuestCopyMemory = 0x821E8320;
inline constexpr std::uint32_t kGuestWorkerEventWait = 0x8214E328;
inline constexpr std::uint32_t kWorkerWaitCommandTop = 0x81;

// Worker record words, from the worker (device + 0x2A3C).
inline constexpr std::uint32_t kWorkerClaim = 0x00;
inline constexpr std::uint32_t kWorkerCallback = 0x10;
inline constexpr std::uint32_t kWorkerJobArgument = 0x14;
inline constexpr std::uint32_t kWorkerJobIndex = 0x18;
inline constexpr std::uint32_t kWorkerJobCount = 0x1C;
inline constexpr std::uint32_t kWorkerJobData = 0x20;
inline constexpr std::uint32_t kWorkerJobCursor = 0x24;
inline constexpr std::uint32_t kWorkerNesting = 0x30;
inline constexpr std::uint32_t kWorkerBusy = 0x38;
inline constexpr std::uint32_t kWorkerContinuation = 0x50;
inline constexpr std::uint32_t kWorkerList = 0x54;
inline constexpr std::uint32_t kWorkerPublished = 0x58;
inline constexpr std::uint32_t kWorkerDeviceOffset = 0x2A3C;

inline constexpr std::uint32_t kWorkerCommandEnd = 0xC0000000;
inline constexpr std::uint32_t kWorkerStateCopyBytes = 248;
inline constexpr std::uint32_t kLowestWorkerCursor = 0x10000;
inline constexpr std::uint32_t kWorkerHistorySize = 32;
inline constexpr int kPhaseWorkerService = 13;

// 0 for a job, 14 for the end, 1 to 13 for top bytes 0x80 to 0x8C, 15 for
// any other word with bit 31 set.
std::uint32_t NativeWorkerCommandKind(std::uint32_t word);

// The host copies; r3 = the worker slot (loop), r3 = cursor and r4 =
// worker (interpreter, answers the cursor where the worker goes on).
void RunGuestBody8214E8E0(PPCContext& ctx, std::uint8_t* base);
void RunGuestBody8214E640(PPCContext& ctx, std::uint8_t* base);

// The audit of one command; an invalid cursor (below 0x10000) is reported
// after the thread's history, not refused.
void qel_native_audit_worker_command(PPCContext& ctx, std::uint8_t* base, std::uint32_t worker, std::uint32_t cursor);
// The report of a job whose callback is 0; the worker is r31.
void qel_native_null_worker_job(PPCContext& ctx, std::uint8_t* base);

// Polls the worker's device until nothing is in flight or an argument is
// published, sleeping 1 ms between polls. Throws "native CPU worker service
// on device 0x... made no progress for N ms" when neither a delivery nor
// the pending count moved for qel_native_wait_stall_ms.
void ServeNativeWorkerSignals(PPCContext& ctx, std::uint8_t* base, std::uint32_t worker);

// For tests: the calling thread's history count; the counters back at 0.
std::uint64_t NativeWorkerHistoryCountForTest();
void ResetNativeWorkerLoopForTest();

// Both overrides; false when one has no table slot. UI thread.
bool InstallNativeWorkerLoopOverrides();

}  // namespace qel::native
