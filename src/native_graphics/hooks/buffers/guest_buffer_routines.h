#pragma once

// Host forms of the guest's buffer lock and unlock routines, for the buffer
// hooks: each leaves the guest registers and memory as the guest routine
// does, except that the lock skips the submission flush (no GPU cache
// packets), reaches the 8-byte writer through its override and brackets its
// resource-header update with a writer transaction.
//
// The guest's buffer record: the lock word at 0 (lock count in units of
// 256), the pending-range words at 4 and 8, the lock stamp at 16 (8 bytes),
// the data address at 24 and the size at 28; a vertex fetch constant keeps
// flags in the address word's low two bits and the size in bits 2 to 25.

#include <cstdint>
#include <optional>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/bridge/native_write_subscriptions.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestBufferLockAddress = 0x82134408;
inline constexpr std::uint32_t kGuestVertexBufferLockAddress = 0x82134958;
inline constexpr std::uint32_t kGuestIndexBufferLockAddress = 0x82134A78;
inline constexpr std::uint32_t kGuestFetchBufferUnlockAddress = 0x821349B8;
inline constexpr std::uint32_t kGuestPlainBufferUnlockAddress = 0x82134AD8;
inline constexpr std::uint32_t kGuestBufferUnlockBodyAddress = 0x82134640;
inline constexpr std::uint32_t kGuestEightByteWriterAddress = 0x8213BDF8;

inline constexpr std::uint32_t kBufferLockWordOffset = 0;
inline constexpr std::uint32_t kBufferPendingStartOffset = 4;
inline constexpr std::uint32_t kBufferPendingLengthOffset = 8;
inline constexpr std::uint32_t kBufferLockStampOffset = 16;
inline constexpr std::uint32_t kBufferAddressOffset = 24;
inline constexpr std::uint32_t kBufferSizeOffset = 28;
inline constexpr std::uint32_t kBufferHeaderBytes = 28;
inline constexpr std::uint32_t kBufferLockCountStep = 256;
inline constexpr std::uint32_t kBufferKindVertex = 10;
inline constexpr std::uint32_t kBufferKindIndex = 12;
inline constexpr std::uint32_t kBufferKindTexture = 14;
// The lock routine's frame, the stack slot that keeps the record across
// its call of the 8-byte writer, and that call's return address.
inline constexpr std::uint32_t kBufferLockFrameBytes = 0x60;
inline constexpr std::uint32_t kBufferLockRecordSlot = 0x50;
inline constexpr std::uint32_t kReturnFromLockStamp = 0x82134460;

// Opens a writer transaction of kind 1 over the 28-byte record header at
// `address`, and reports those bytes (empty provenance).
void BeginGuestRecordWrite(std::optional<NativeWriterTransaction>& transaction, const std::uint8_t* base,
                           std::uint32_t address);
void EndGuestRecordWrite(const std::uint8_t* base, std::uint32_t address);

// r3: the resource record, r4: its kind, r5: lock flags. Answers the data
// address in r3.
void RunGuestBody82134408(PPCContext& ctx, std::uint8_t* base);
void RunGuestBody82134958(PPCContext& ctx, std::uint8_t* base);
void RunGuestBody82134A78(PPCContext& ctx, std::uint8_t* base);
// r3: the buffer record. The first takes the address word without its
// flag bits, the second as it is; both hand it to the shared body in r4,
// which lowers the lock count, clears the pending range and answers 0.
void RunGuestBody821349B8(PPCContext& ctx, std::uint8_t* base);
void RunGuestBody82134AD8(PPCContext& ctx, std::uint8_t* base);
void RunGuestBody82134640(PPCContext& ctx, std::uint8_t* base);

// The lock word's change by compare-and-swap under the global critical
// region, as the guest makes it.
void AddToGuestLockCount(std::uint8_t* base, std::uint32_t record, std::int32_t amount);

}  // namespace qel::native
