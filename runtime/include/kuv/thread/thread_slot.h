#pragma once

// A per-thread object for hot paths. MinGW's thread_local goes through
// emulated TLS (a winpthreads key lookup with a spin lock and the last-error
// save, ~20 ns under Wine); a slot is one system TLS slot (on Windows read
// in place, elsewhere pthread_getspecific). The thread's object is created
// value-initialised on its first Get and destroyed when the thread ends.
//
//   NativeEngineStepGrant& ThisThreadEngineStepGrant() {
//     static kuv::thread::ThreadSlot<NativeEngineStepGrant> slot;
//     return slot.Get();
//   }

#include <cstdint>
#include <memory>

namespace kuv::thread {

namespace detail {
// Throws std::runtime_error when the system has no slot left.
std::uint32_t AllocateThreadSlot();
void* ReadThreadSlotCall(std::uint32_t key) noexcept;
#if defined(_WIN64) && defined(__GNUC__)
// The first 64 slots sit in the thread environment block (TlsSlots, offset
// 0x1480 on x64), where TlsGetValue reads them too; read in place, through
// the segment that addresses the block, they cost one load instead of a
// call that also clears the last error.
inline constexpr std::uint32_t kInlineThreadSlots = 64;
inline void* ReadThreadSlot(std::uint32_t key) noexcept {
  if (key >= kInlineThreadSlots) return ReadThreadSlotCall(key);
  void* value = nullptr;
  // volatile: never read ahead of the bound check above.
  __asm__ volatile("movq %%gs:0x1480(,%q1,8), %0" : "=r"(value) : "r"(key));
  return value;
}
#else
inline void* ReadThreadSlot(std::uint32_t key) noexcept { return ReadThreadSlotCall(key); }
#endif
// Stores `value` for the calling thread; `destroy(value)` runs when it ends.
void WriteThreadSlot(std::uint32_t key, void* value, void (*destroy)(void*));
}  // namespace detail

template <class T>
class ThreadSlot final {
 public:
  ThreadSlot() : key_(detail::AllocateThreadSlot()) {}
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  // The calling thread's object.
  T& Get() {
    if (void* value = detail::ReadThreadSlot(key_)) return *static_cast<T*>(value);
    return Create();
  }
  // The calling thread's object if its Get made one, else null.
  T* Find() noexcept { return static_cast<T*>(detail::ReadThreadSlot(key_)); }

 private:
  static void Destroy(void* value) { delete static_cast<T*>(value); }
  T& Create() {
    auto value = std::make_unique<T>();
    detail::WriteThreadSlot(key_, value.get(), &Destroy);
    return *value.release();
  }

  // Slots are never given back: the objects of ended threads are gone, and
  // the owner of a slot lives as long as the process.
  std::uint32_t key_;
};

}  // namespace kuv::thread
