#pragma once

// A lock for sections of a few dozen instructions that the geometry workers'
// recorders take per draw. The C++ library's mutex of the Windows tool chain
// sleeps on a kernel event when it finds the lock held, and under Wine every
// such sleep and wake is a round trip through the server, many times longer
// than the section it guards. This lock stays in user space: it spins a
// little, then gives up its time slice until the holder is done.

#include <atomic>
#include <cstdint>
#include <thread>

namespace qel::native {

class NativeSpinLock {
 public:
  NativeSpinLock() = default;
  NativeSpinLock(const NativeSpinLock&) = delete;
  NativeSpinLock& operator=(const NativeSpinLock&) = delete;

  // Lockable, for std::lock_guard and std::scoped_lock.
  void lock() noexcept {
    std::uint32_t spins = 0;
    while (locked_.exchange(true, std::memory_order_acquire)) {
      // Waits on a plain read, so that waiters do not take the line from
      // the holder on every try.
      while (locked_.load(std::memory_order_relaxed)) {
        if (spins < kSpinsBeforeYield) {
          ++spins;
          Pause();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  bool try_lock() noexcept {
    return !locked_.load(std::memory_order_relaxed) && !locked_.exchange(true, std::memory_order_acquire);
  }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

 private:
  static constexpr std::uint32_t kSpinsBeforeYield = 256;

  static void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<bool> locked_{false};
};

}  // namespace qel::native
