#pragma once

// The overrides of the guest routines that write guest memory the renderer
// mirrors: the geometry writers and the 8-byte writer, the file read and
// memory fill imports, the buffer locks and unlocks and the inline writer.
// Every write is bracketed by a writer transaction and reported to the
// physical writer registry; every unlock tells the renderer the buffer
// changed. A failure after the guest routine (or its host form) has run is
// logged at the boundary's rate and ends the call, so that the routine runs
// exactly once; its open transactions count a write on every subscription.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestCopyWriterAddress = 0x821E8320;
inline constexpr std::uint32_t kGuestCopyWriter2Address = 0x821E9BA0;
inline constexpr std::uint32_t kGuestFillWriterAddress = 0x821E8740;
inline constexpr std::uint32_t kGuestMoveWriterAddress = 0x821EA320;
inline constexpr std::uint32_t kGuestReadFileImportAddress = 0x8252D3DC;
inline constexpr std::uint32_t kGuestFillMemoryImportAddress = 0x8252CF5C;
inline constexpr std::uint32_t kGuestInlineWriterAddress = 0x8242D2B0;
inline constexpr std::uint32_t kGuestInlineRangeTestAddress = 0x82141AB8;
inline constexpr std::uint32_t kTextureLockCaller = 0x8213AE24;
inline constexpr std::uint32_t kInlineWriterLockCaller = 0x8242D3A8;
inline constexpr std::uint32_t kInlineWriterUnlockCaller = 0x8242D3DC;

// All fourteen; false (logged) when one has no table slot or another owner.
bool InstallBufferOverrides();

// The override of 0x8213BDF8, which the host lock body calls directly.
void TrackedEightByteWriter(PPCContext& ctx, std::uint8_t* base);

// For tests: the per-thread texture-lock count and the notification count
// start again.
void ResetBufferOverridesForTest();

}  // namespace qel::native
