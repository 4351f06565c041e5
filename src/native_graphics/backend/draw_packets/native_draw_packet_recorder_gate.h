#pragma once

// The mutex and condition variables through which the producer and the
// geometry workers hand jobs over. Each platform uses its own primitive:
// Windows slim reader/writer locks and condition variables wake a thread
// without a round trip through the kernel's object manager (or Wine's
// server), which the standard library's pthread emulation needs there.

#include <cstddef>
#include <memory>

namespace qel::native {

class NativeWorkerGate {
 public:
  explicit NativeWorkerGate(std::size_t conditions);
  ~NativeWorkerGate();
  NativeWorkerGate(const NativeWorkerGate&) = delete;
  NativeWorkerGate& operator=(const NativeWorkerGate&) = delete;

  // BasicLockable, for std::lock_guard and std::unique_lock.
  void lock();
  void unlock();

  // With the gate locked: sleeps until the condition is notified (or a
  // spurious wake), and returns with the gate locked again.
  void Wait(std::size_t condition);
  void Notify(std::size_t condition);
  // Wakes every thread waiting on the condition.
  void NotifyAll(std::size_t condition);

  template <typename Predicate>
  void WaitUntil(std::size_t condition, Predicate done) {
    while (!done()) Wait(condition);
  }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qel::native
