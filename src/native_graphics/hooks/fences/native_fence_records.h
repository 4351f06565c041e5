#pragma once

// Overrides of the guest's fence-record begin (0x821394D8) and end
// (0x82139508). With fence tracking on, the record stays on the host (the
// per-thread fence table) and the end does the guest's busy-tick accounting
// and device callback itself; with it off the guest routines run.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

class NativeFenceRecordView;
class OverrideCall;

inline constexpr std::uint32_t kGuestFenceRecordBegin = 0x821394D8;
inline constexpr std::uint32_t kGuestFenceRecordEnd = 0x82139508;
// Where the guest's end routine returns to after calling the device callback.
inline constexpr std::uint32_t kFenceCallbackReturnAddress = 0x821395B8;

// Device words of the accounting.
inline constexpr std::uint32_t kDeviceFenceBlockOffset = 0x2A10;
inline constexpr std::uint32_t kDeviceFenceCallbackOffset = 0x330C;
inline constexpr std::uint32_t kDeviceTickScaleOffset = 0x4E34;
inline constexpr std::uint32_t kDeviceBusyTicksOffset = 0x4E38;
inline constexpr std::uint32_t kDeviceBusyTicksKind3Offset = 0x4E40;
inline constexpr std::uint32_t kGuestFenceScaleConstant = 0x82002170;
// Thread words: r13 + 0x100 is the thread, thread + 0x58 its kernel time.
inline constexpr std::uint32_t kPcrThreadOffset = 0x100;
inline constexpr std::uint32_t kThreadKernelTimeOffset = 0x58;
// The guest end routine's own frame, which the callback runs below.
inline constexpr std::uint32_t kFenceAccountingFrame = 96;

// Both in the function table; false when a slot is missing or owned by
// another override. UI thread at start-up.
bool InstallNativeFenceRecordOverrides();

// The overrides' bodies (r3 record, r4 device, r5 kind, r13, LR caller);
// they throw the fence errors, which the overrides turn into the boundary's
// fallback. Guest thread, no lock.
void BeginNativeFenceRecord(PPCContext& ctx, std::uint8_t* base);
void EndNativeFenceRecord(OverrideCall& call);
// Writes the words of the calling thread's natively begun record at r3 into
// guest memory and closes it there, before the guest's end routine reads
// them; nothing when the host holds no such record. Guest thread.
void HandBackNativeFenceRecord(const PPCContext& ctx, std::uint8_t* base) noexcept;

// Phase 0 begin, 1 wait step, 2 end; only with qel_native_retirement_audit.
void AuditNativeFenceRecord(const NativeFenceRecordView& view, std::uint32_t record, std::uint32_t r13,
                            std::uint32_t caller, std::uint32_t phase);

// The clock of `last_progress_ns`: host steady-clock nanoseconds, read
// through the guest tick count (the steady clock in 20 ns steps since the
// guest clock's start), so that a test's tick source moves it too.
std::int64_t NativeFenceSteadyNanoseconds();
std::int64_t NativeFenceNanosecondsOfTicks(std::uint64_t ticks);

}  // namespace qel::native
