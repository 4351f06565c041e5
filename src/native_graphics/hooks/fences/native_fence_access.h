#pragma once

// What every fence override shares: the host gate, the guest tick source,
// checked address sums, and tracked stores into guest memory (bracketed by a
// writer transaction and reported to the physical writer registry).

#include <atomic>
#include <cstdint>
#include <optional>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_page_epoch_cache.h"
#include "native_graphics/bridge/guest_writes.h"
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

[[noreturn]] void ThrowFenceAddressOverflow();

// base + offset; "guest shader reference overflow" when the sum reaches 2^32.
inline std::uint32_t FenceGuestAddress(std::uint32_t base, std::uint32_t offset) {
  if (std::uint64_t{base} + offset >= (std::uint64_t{1} << 32)) [[unlikely]] ThrowFenceAddressOverflow();
  return base + offset;
}


// Guest bytes as GuestReader::Bytes and ResolveGuestWriteBytes give them,
// through the calling thread's page cache: the fence hooks touch the same
// device pages on every call.
inline const std::uint8_t* FenceGuestBytes(const GuestReader& reader, std::uint32_t address, std::uint64_t length) {
  return ThisThreadGuestPages().Read(reader, address, length);
}
inline std::uint8_t* FenceGuestWriteBytes(const GuestReader& reader, std::uint32_t address, std::uint64_t length,
                                          std::uint64_t element_size) {
  return ThisThreadGuestPages().Write(reader, address, length, element_size);
}
// Guest word reads, byte-swapped, through the reader's checks.
inline std::uint32_t FenceGuestWord(const GuestReader& reader, std::uint32_t address) {
  return kuv::LoadBE32(FenceGuestBytes(reader, address, 4));
}
// WriteGuestU32 through the page cache.
inline void FenceGuestStore(const GuestReader& reader, std::uint32_t address, std::uint32_t value) {
  std::uint8_t* host = FenceGuestWriteBytes(reader, address, 4, 4);
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(host)).exchange(kuv::ByteSwap(value));
}
// The word at the word at `pointer`, or 0 when that pointer is 0.
std::uint32_t FenceGuestWordThrough(const GuestReader& reader, std::uint32_t pointer);

// The hub the fence and statistics writers open their transactions on:
// none (transactions cost nothing) until the write subscriptions install
// theirs. Installed once, before the overrides run.
NativeWriteSubscriptionHub* NativeGuestWriteHub();
void SetNativeGuestWriteHub(NativeWriteSubscriptionHub* hub);

// A bulk writer transaction over the physical range of [address, + length);
// `writer_tag` is the writing routine's guest address.
void OpenTrackedGuestWrite(std::optional<NativeWriterTransaction>& transaction, const std::uint8_t* memory_base,
                           std::uint32_t address, std::uint32_t length, std::uint32_t writer_tag);
// Reports [address, + length) as written by the host routine `writer_tag`.
void NoteTrackedGuestWrite(const std::uint8_t* memory_base, std::uint32_t address, std::uint32_t length,
                           std::uint32_t writer_tag);

}  // namespace qel::native
