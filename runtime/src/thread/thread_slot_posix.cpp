/*
 * Implements per-thread slots on pthread keys. Each slot holds a small heap record pairing the
 * value with its destroy function, so reads go through the record and thread exit can clean up any
 * type.
 */
#include <pthread.h>

#include <stdexcept>

#include "kuv/thread/thread_slot.h"

namespace kuv::thread::detail {
namespace {

// The object and how to destroy it, so that one key destructor serves all.
struct Owned {
  void* value;
  void (*destroy)(void*);
};

// pthreads calls this at thread exit only for keys whose value is not null.
void DestroyOwned(void* owned) {
  auto* entry = static_cast<Owned*>(owned);
  entry->destroy(entry->value);
  delete entry;
}

}  // namespace

std::uint32_t AllocateThreadSlot() {
  pthread_key_t key{};
  if (pthread_key_create(&key, &DestroyOwned) != 0) throw std::runtime_error("no thread slot left");
  return static_cast<std::uint32_t>(key);
}

void* ReadThreadSlotCall(std::uint32_t key) noexcept {
  const auto* owned = static_cast<const Owned*>(pthread_getspecific(static_cast<pthread_key_t>(key)));
  return owned != nullptr ? owned->value : nullptr;
}

void WriteThreadSlot(std::uint32_t key, void* value, void (*destroy)(void*)) {
  auto* owned = new Owned{value, destroy};
  if (pthread_setspecific(static_cast<pthread_key_t>(key), owned) != 0) {
    // Frees only the record; on failure the value still belongs to the caller.
    delete owned;
    throw std::runtime_error("thread slot refused its value");
  }
}

}  // namespace kuv::thread::detail
