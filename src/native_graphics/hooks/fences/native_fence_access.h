#pragma once

// What every fence override shares: the host gate, the guest tick source,
// checked address sums, and tracked stores into guest memory (bracketed by a
// writer transaction and reported to the physical writer registry).

#include <cstdint>
#include <optional>

#include "native_graphics/bridge/native_write_subscriptions.h"

namespace qel::native {

class GuestReader;

// Fence tracking: qel_native_host or bit 0 of the feature-gate mask. Any
// thread; no lock.
bool NativeFenceTrackingOn();

// The guest tick count (kuv::chrono::Clock::QueryGuestTickCount) unless a
// test put another source in. Any thread.
std::uint64_t NativeFenceGuestTicks();
using NativeFenceTickSource = std::uint64_t (*)();
// Null restores the guest clock. Tests only.
void SetNativeFenceTickSourceForTest(NativeFenceTickSource source);

// base + offset; "guest shader reference overflow" when the sum reaches 2^32.
std::uint32_t FenceGuestAddress(std::uint32_t base, std::uint32_t offset);

// Guest word reads, byte-swapped, through the reader's checks.
std::uint32_t FenceGuestWord(const GuestReader& reader, std::uint32_t address);
// The word at the word at `pointer`, or 0 when that pointer is 0.
std::uint32_t FenceGuestWordThrough(const GuestReader& reader, std::uint32_t pointer);

// The hub the fence and statistics writers open their transactions on:
// none (transactions cost nothing) until the write subscriptions install
// theirs. Installed once, before the overrides run.
NativeWriteSubscriptionHub* NativeGuestWriteHub();
void SetNativeGuestWriteHub(NativeWriteSubscriptionHub* hub);

// A writer transaction over the physical range of [address, + length);
// `writer_tag` is the writing routine's guest address.
void OpenTrackedGuestWrite(std::optional<NativeWriterTransaction>& transaction, const std::uint8_t* memory_base,
                           std::uint32_t address, std::uint32_t length, std::uint32_t writer_tag);
// Reports [address, + length) as written by the host routine `writer_tag`.
void NoteTrackedGuestWrite(const std::uint8_t* memory_base, std::uint32_t address, std::uint32_t length,
                           std::uint32_t writer_tag);

}  // namespace qel::native
