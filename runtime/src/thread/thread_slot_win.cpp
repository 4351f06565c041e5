/*
 * Implements per-thread slots on Windows TLS, which has no destructors of its own. Values live in
 * TLS for reading, while a list kept in one fiber-local slot remembers how to destroy them and is
 * walked when the thread ends.
 */
#include <windows.h>

#include <stdexcept>
#include <vector>

#include "kuv/thread/thread_slot.h"

namespace kuv::thread::detail {
namespace {

// The thread's objects, destroyed with the thread by a fiber-local
// callback (a thread_local with a destructor hung the exit of a second
// thread that had one, under Wine).
struct ThreadOwned {
  struct Entry {
    DWORD index;
    void* value;
    void (*destroy)(void*);
  };
  std::vector<Entry> entries;
};

void WINAPI DestroyThreadOwned(void* data) {
  auto* owned = static_cast<ThreadOwned*>(data);
  if (owned == nullptr) return;
  for (const ThreadOwned::Entry& entry : owned->entries) {
    // Cleared first so that a read during destroy gets null instead of the object going away.
    TlsSetValue(entry.index, nullptr);
    entry.destroy(entry.value);
  }
  delete owned;
}

DWORD OwnerIndex() {
  // Initialised once for the process; if the lambda throws, the next call tries again.
  static const DWORD index = [] {
    const DWORD allocated = FlsAlloc(&DestroyThreadOwned);
    if (allocated == FLS_OUT_OF_INDEXES) throw std::runtime_error("no thread slot left");
    return allocated;
  }();
  return index;
}

ThreadOwned& ThisThreadOwned() {
  const DWORD index = OwnerIndex();
  if (auto* owned = static_cast<ThreadOwned*>(FlsGetValue(index))) return *owned;
  auto* owned = new ThreadOwned;
  if (!FlsSetValue(index, owned)) {
    delete owned;
    throw std::runtime_error("thread slot refused its value");
  }
  return *owned;
}

}  // namespace

std::uint32_t AllocateThreadSlot() {
  // Called for its effect: a missing fiber-local index is reported before a TLS index is taken.
  OwnerIndex();
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) throw std::runtime_error("no thread slot left");
  return index;
}

void* ReadThreadSlotCall(std::uint32_t key) noexcept { return TlsGetValue(key); }

void WriteThreadSlot(std::uint32_t key, void* value, void (*destroy)(void*)) {
  ThreadOwned& owned = ThisThreadOwned();
  // Reserving first means the push_back below cannot fail for lack of memory once the slot holds
  // the value.
  owned.entries.reserve(owned.entries.size() + 1);
  if (!TlsSetValue(key, value)) throw std::runtime_error("thread slot refused its value");
  owned.entries.push_back({key, value, destroy});
}

}  // namespace kuv::thread::detail
