#include <windows.h>

#include <stdexcept>
#include <vector>

#include "kuv/thread/thread_slot.h"

namespace kuv::thread::detail {
namespace {

// The thread's objects, destroyed with the thread. Emulated TLS, but only
// touched when a slot gets its value.
struct ThreadOwned {
  struct Entry {
    DWORD index;
    void* value;
    void (*destroy)(void*);
  };
  std::vector<Entry> entries;
  ~ThreadOwned() {
    for (const Entry& entry : entries) {
      TlsSetValue(entry.index, nullptr);
      entry.destroy(entry.value);
    }
  }
};
thread_local ThreadOwned t_owned;

}  // namespace

std::uint32_t AllocateThreadSlot() {
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) throw std::runtime_error("no thread slot left");
  return index;
}

void* ReadThreadSlotCall(std::uint32_t key) noexcept { return TlsGetValue(key); }

void WriteThreadSlot(std::uint32_t key, void* value, void (*destroy)(void*)) {
  t_owned.entries.reserve(t_owned.entries.size() + 1);
  if (!TlsSetValue(key, value)) throw std::runtime_error("thread slot refused its value");
  t_owned.entries.push_back({key, value, destroy});
}

}  // namespace kuv::thread::detail
