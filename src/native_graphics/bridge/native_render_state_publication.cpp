/*
 * Copies a guest device's render words into the publication table on behalf of the setter that
 * wrote them. The producer selects a mask, the words are read from guest memory, and the table
 * merges them under the bridge mutex. One entry point takes that mutex itself; the Locked ones
 * rely on the caller holding it. Failures end the same way in each: the device's entry is erased
 * and an error is logged.
 */
#include "native_graphics/bridge/native_render_state_publication.h"

#include <exception>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_page_epoch_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

void LogFailure(std::uint32_t device, std::uint32_t producer, const char* error) {
  kuv::GetLogger("core")->error("Native render-state publication failed: device={:#x}, producer={:#x}, error={}",
                                device, producer, error);
}

// The guest reader through the calling thread's page cache: a setter reads
// the same device page on every call, so its pages are checked once.
class ThreadCachedReader final {
 public:
  // Binds the cache of the constructing thread, so the object has to stay on that thread and must
  // not outlive the reader it refers to.
  explicit ThreadCachedReader(const GuestReader& reader) : reader_(reader), pages_(ThisThreadGuestPages()) {}
  const std::uint8_t* Bytes(std::uint32_t address, std::uint64_t length) const {
    return pages_.Read(reader_, address, length);
  }

 private:
  const GuestReader& reader_;
  GuestPageEpochCache& pages_;
};

}  // namespace

NativeRenderWords ReadGuestDeviceRenderWords(const GuestReader& reader, std::uint32_t device) {
  return ReadGuestDeviceRenderWordsFrom(reader, device);
}

void PublishNativeRenderStateLocked(NativeRenderStatePublications& table, const GuestReader& reader,
                                    std::uint32_t device, std::uint32_t producer) {
  try {
    const std::uint32_t flags = NativeRenderStateProducerMask(producer);
    // A zero mask means the producer is not known. Throwing here sends it through the same erase
    // and log path as a failed guest read.
    if (flags == 0) throw std::runtime_error("unknown native render-state producer");
    table.PublishNativeRenderState(device, ReadGuestDeviceRenderWords(reader, device), producer, flags);
  } catch (const std::exception& error) {
    // An entry that missed a setter's words must not be drawn with.
    table.entries.erase(device);
    LogFailure(device, producer, error.what());
  }
}

void PublishNativeRenderStateValuesLocked(NativeRenderStatePublications& table, std::uint32_t device,
                                          std::span<const std::uint32_t> producers, const NativeRenderWords& words) {
  for (const std::uint32_t producer : producers) {
    // The try sits inside the loop, so one failing producer is logged by itself and the later ones
    // are still processed.
    try {
      const std::uint32_t flags = NativeRenderStateProducerMask(producer);
      if (flags == 0) throw std::runtime_error("unknown native render-state producer");
      table.PublishNativeRenderState(device, words, producer, flags);
    } catch (const std::exception& error) {
      // As after a setter: an entry that missed a setter's words must not
      // be drawn with.
      table.entries.erase(device);
      LogFailure(device, producer, error.what());
    }
  }
}

void PublishNativeRenderStateWith(std::mutex& bridge_mutex, NativeRenderStatePublications& table,
                                  const GuestReader& reader, std::uint32_t device, std::uint32_t producer) {
  // Asked before locking, so a setter call with publication off never waits for the bridge mutex.
  if (!NativeRenderStatePublicationWanted()) return;
  const std::uint32_t flags = NativeRenderStateProducerMask(producer);
  LockBridgeMutexTimed(bridge_mutex);
  // The timed call above has already locked the mutex; adopt_lock only takes over the unlocking. A
  // plain lock_guard would lock it a second time.
  std::lock_guard lock(bridge_mutex, std::adopt_lock);
  try {
    // Tested only now, although the mask was computed before the lock, because the failure path
    // erases from the table and needs the mutex.
    if (flags == 0) throw std::runtime_error("unknown native render-state producer");
    // The guest words are read with the mutex held, so of two publishing threads the one that
    // publishes later also reads later. A device of 0xFFFFD74C throws during this read and ends in
    // the catch below.
    table.PublishNativeRenderState(device, ReadGuestDeviceRenderWordsFrom(ThreadCachedReader(reader), device),
                                   producer, flags);
  } catch (const std::exception& error) {
    table.entries.erase(device);
    LogFailure(device, producer, error.what());
  }
}

}  // namespace qel::native
