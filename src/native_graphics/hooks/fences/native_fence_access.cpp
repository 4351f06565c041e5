/*
 * Supplies the fence and statistics overrides with their on/off switch, a tick source, pointer
 * reads and the bracket around tracked guest stores. A writer calls OpenTrackedGuestWrite, stores,
 * then calls NoteTrackedGuestWrite while its transaction is still alive. The tick source and the
 * hub are process-wide atomics, read without a lock.
 */
#include "native_graphics/hooks/fences/native_fence_access.h"

#include <atomic>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "kuv/chrono/clock.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

std::atomic<NativeFenceTickSource> g_tick_source{nullptr};
std::atomic<NativeWriteSubscriptionHub*> g_hub{nullptr};
// NativeGateEnabled(kHost) without its table walk: every fence override
// asks.
const bool& g_host_option = FLAGS_qel_native_host_storage_();

}  // namespace

// Either switch is enough. Both are read again on each call, so the answer can change between
// calls.
bool NativeFenceTrackingOn() {
  return g_host_option || (NativeFeatureGateMask() & NativeGateBit(NativeGate::kHost)) != 0;
}

std::uint64_t NativeFenceGuestTicks() {
  // Loaded once, so the null test and the call use the same pointer.
  const NativeFenceTickSource source = g_tick_source.load(std::memory_order_relaxed);
  return source ? source() : kuv::chrono::Clock::QueryGuestTickCount();
}

void SetNativeFenceTickSourceForTest(NativeFenceTickSource source) { g_tick_source.store(source); }

void ThrowFenceAddressOverflow() { throw std::runtime_error("guest shader reference overflow"); }

// A result of 0 can mean a null pointer or a variable that holds 0; callers treat both as absent.
std::uint32_t FenceGuestWordThrough(const GuestReader& reader, std::uint32_t pointer) {
  const std::uint32_t variable = FenceGuestWord(reader, pointer);
  return variable == 0 ? 0 : FenceGuestWord(reader, variable);
}

// Pairs with the release store below: a thread that sees the hub also sees it fully built.
NativeWriteSubscriptionHub* NativeGuestWriteHub() { return g_hub.load(std::memory_order_acquire); }

void SetNativeGuestWriteHub(NativeWriteSubscriptionHub* hub) { g_hub.store(hub, std::memory_order_release); }

// The caller owns the optional and must keep it alive across the store; it may stay empty.
void OpenTrackedGuestWrite(std::optional<NativeWriterTransaction>& transaction, const std::uint8_t* memory_base,
                           std::uint32_t address, std::uint32_t length, std::uint32_t) {
  GuestPhysicalRange range;
  ResolvePhysicalWriteRange(memory_base, address, length, &range);
  NativeWriteSubscriptionHub* hub = NativeGuestWriteHub();
  // Without a hub and a range a transaction would record nothing.
  if (hub == nullptr && !range.present) return;
  transaction.emplace(hub, range, NativeWriterKind::kBulk);
}

void NoteTrackedGuestWrite(const std::uint8_t* memory_base, std::uint32_t address, std::uint32_t length,
                           std::uint32_t writer_tag) {
  // File and line name this call for every writer, so the tag is what tells writers apart.
  NotePhysicalGuestWrite(memory_base, address, length, false, false,
                         PhysicalWriterSite{__FILE__, __LINE__, writer_tag, 0});
}

}  // namespace qel::native
