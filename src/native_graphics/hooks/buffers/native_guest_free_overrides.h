#pragma once

// The overrides of the guest's memory releases: before the guest hands
// memory back, the native side forgets what it built on it (tracked model
// buffers and their meshes, model publications, model motion state). A
// release of guest physical memory is bracketed by allocation_release
// writer transactions, open from before the retirement until the guest
// routine has returned, so that no snapshot of the range is handed out or
// committed while the guest reuses it. A release whose backing cannot be
// established forgets every tracked buffer's products instead (as an
// all-set write batch does) and the guest routine runs all the same.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/bridge/native_write_subscriptions.h"

namespace qel::native {

class GuestReader;
struct NativeModelBufferServices;

inline constexpr std::uint32_t kGuestFreeDelete = 0x820B2510;
inline constexpr std::uint32_t kGuestAttributedFree = 0x8212F4B8;
inline constexpr std::uint32_t kGuestPhysicalFree = 0x8212FC28;
inline constexpr std::uint32_t kGuestPoolBlockRelease = 0x821D3748;
inline constexpr std::uint32_t kGuestPoolRelease = 0x821D3A40;
inline constexpr std::uint32_t kGuestPoolRecordAssign = 0x821D3DC8;
// The one caller whose pool block releases retire the block.
inline constexpr std::uint32_t kGuestPoolBlockReleaseCaller = 0x821D3E30;
// The callers whose physical frees retire their backing.
inline constexpr std::uint32_t kGuestPhysicalFreeCallers[] = {0x821D18B4, 0x821D190C, 0x821D3BEC, 0x821D4404};

struct NativePoolBlock {
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};
// The block the iterator (high word: pool + 8, low word: the node) names.
// Throws std::runtime_error "invalid native pool block iterator", "invalid
// native pool block extent" or "guest shader reference overflow".
NativePoolBlock ReadNativePoolBlock(const GuestReader& reader, std::uint32_t pool, std::uint64_t iterator);

using NativeReleaseTransactions = std::vector<std::unique_ptr<NativeWriterTransaction>>;
// Opens one allocation_release transaction per backing of `addresses` and
// forgets every tracked model buffer overlapping one; the caller closes the
// transactions after the guest release. Throws std::runtime_error "native
// pool release memory mismatch", "invalid native pool backing allocation",
// "invalid native pool backing physical extent" or "invalid native backing
// retirement extent".
NativeReleaseTransactions RetireNativePoolBackings(NativeModelBufferServices& services, const std::uint8_t* base,
                                                   std::span<const std::uint32_t> addresses);

// Every tracked buffer's products forgotten, as for a write batch that
// marks everything written; returns the refusals counted so far. Takes the
// bridge mutex.
std::uint64_t InvalidateEveryTrackedModelBuffer(NativeModelBufferServices& services);

// The retirement sequences (under the bridge mutex; for the logs and tests).
struct NativeReleaseSequences {
  std::uint64_t pool_blocks = 0;
  std::uint64_t physical = 0;
  std::uint64_t refused = 0;
};
NativeReleaseSequences CurrentNativeReleaseSequencesForTest();

// The six overrides; false (logged) when one has no table slot.
bool InstallGuestFreeOverrides();

// For tests: the sequences start again.
void ResetGuestFreeOverridesForTest();

}  // namespace qel::native
