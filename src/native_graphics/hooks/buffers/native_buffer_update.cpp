/*
 * Turns the unlock of one guest buffer record into invalidations, all under the bridge mutex. An
 * owner that is not tracked has its data range read from the record and reported as a physical
 * write. A tracked owner with a range notifies the hub's subscriptions and invalidates every
 * tracked buffer overlapping that range, while one without a range invalidates only itself. Each
 * path also calls the prune observer, which is null until a test sets one.
 */
#include "native_graphics/hooks/buffers/native_buffer_update.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/buffers/buffer_gate.h"
#include "native_graphics/hooks/buffers/guest_buffer_routines.h"
#include "native_graphics/native_bridge.h"

namespace qel::native {
namespace {

// The last owner whose size word can be addressed without wrapping: 0xFFFFFFE3 + 28 = 0xFFFFFFFF,
// and one more would give 0.
constexpr std::uint32_t kLastReadableOwner = 0xFFFFFFE3;
constexpr std::uint32_t kFetchSizeMask = 0x03FFFFFC;
constexpr std::uint64_t kLoggedNotifications = 8;

std::atomic<NativeMeshPrune> g_prune{nullptr};
std::uint64_t g_notifications = 0;  // under the bridge mutex

// The indexed mesh cache is not pruned here: its Acquire checks an entry
// against the guest's bytes, and a prune dropped the mesh a published static
// group was drawn from, so the group fell to the guest for good.
void Prune(std::uint32_t word) {
  if (NativeMeshPrune prune = g_prune.load(std::memory_order_acquire)) prune(word);
}

void NotifyUntracked(const std::uint8_t* base, std::uint32_t owner, bool plain_words) {
  // The observer is told first, so it hears of the owner even when the checks or reads below
  // throw.
  Prune(owner);
  if (owner > kLastReadableOwner) throw std::runtime_error("guest shader reference overflow");
  const GuestReader reader(base);
  std::uint32_t size = kuv::LoadBE32(reader.Bytes(owner + kBufferSizeOffset, 4));
  std::uint32_t address = kuv::LoadBE32(reader.Bytes(owner + kBufferAddressOffset, 4));
  // As a fetch constant, an address word of 0xA0002003 means 0xA0002000 and a size word of
  // 0x04001002 means 0x1000 bytes.
  if (!plain_words) {
    address &= ~3u;
    size &= kFetchSizeMask;
  }
  NotePhysicalGuestWrite(base, address, size, false, true, PhysicalWriterSite{});
}

void NotifyTracked(NativeWriteSubscriptions& buffers, const NativeTrackedModelBuffer& buffer) {
  const std::uint32_t start = *buffer.physical;
  const std::uint32_t length = buffer.size;
  if (buffers.hub) {
    // Held only for the subscriptions; the invalidations below run after it is released.
    const std::lock_guard lock(buffers.hub->mutex);
    NotifyBufferUpdateSubscriptions(*buffers.hub, start, length);
  }
  // Keys are gathered before any buffer is invalidated, so the set is not changed while it is
  // walked. Sorting and removing duplicates makes {7, 3, 7} into {3, 7}, one invalidation per
  // buffer.
  std::vector<std::uint32_t> keys;
  buffers.VisitOverlapping(start, length, [&](std::uint32_t key, NativeTrackedModelBuffer&) { keys.push_back(key); });
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (std::uint32_t key : keys) {
    buffers.Invalidate(key);
    Prune(key);
  }
}

}  // namespace

void SetNativeBufferMeshPruneForTest(NativeMeshPrune prune) { g_prune.store(prune, std::memory_order_release); }

void PruneNativeBufferMeshes(std::uint32_t word) { Prune(word); }

void NotifyNativeBufferUpdateWith(std::mutex& bridge_mutex, NativeWriteSubscriptions& buffers,
                                  const std::uint8_t* base, std::uint32_t owner, bool plain_words) {
  if (!BufferHooksGateOn()) return;
  LockBridgeMutexTimed(bridge_mutex);
  // The timed call has already locked the mutex; adopt_lock takes over that lock and releases it
  // on every exit, a throw included.
  const std::lock_guard lock(bridge_mutex, std::adopt_lock);
  const NativeTrackedModelBuffer* tracked = buffers.Find(owner);
  if (tracked == nullptr) {
    NotifyUntracked(base, owner, plain_words);
  } else if (tracked->ranged()) {
    NotifyTracked(buffers, *tracked);
  } else {
    buffers.Invalidate(owner);
    Prune(owner);
  }
  // Reached only when the notification succeeded, so one that threw is not counted.
  const std::uint64_t notification = ++g_notifications;
  if (notification <= kLoggedNotifications) {
    kuv::GetLogger("core")->info("Native buffer update: owner={:#x}, model_tracked={}, notification={}", owner,
                                 tracked != nullptr, notification);
  }
}

void NotifyNativeBufferUpdate(const std::uint8_t* base, std::uint32_t owner, bool plain_words) {
  if (!BufferHooksGateOn()) return;
  NotifyNativeBufferUpdateWith(BridgeInstance().mutex, TrackedModelBuffers(), base, owner, plain_words);
}

void ResetNativeBufferUpdateCountForTest() {
  const std::lock_guard lock(BridgeInstance().mutex);
  g_notifications = 0;
}

std::uint64_t NativeBufferUpdateCountForTest() {
  const std::lock_guard lock(BridgeInstance().mutex);
  return g_notifications;
}

}  // namespace qel::native
