/*
 * Implements the gate with one std::mutex and a vector of condition variables that all wait on it.
 * Condition indices are not range-checked.
 */
#include <condition_variable>
#include <mutex>
#include <vector>

#include "native_graphics/backend/draw_packets/native_draw_packet_recorder_gate.h"

namespace qel::native {

struct NativeWorkerGate::State {
  explicit State(std::size_t conditions) : wakes(conditions) {}
  std::mutex mutex;
  std::vector<std::condition_variable> wakes;
};

NativeWorkerGate::NativeWorkerGate(std::size_t conditions) : state_(std::make_unique<State>(conditions)) {}
NativeWorkerGate::~NativeWorkerGate() = default;

void NativeWorkerGate::lock() { state_->mutex.lock(); }
void NativeWorkerGate::unlock() { state_->mutex.unlock(); }

void NativeWorkerGate::Wait(std::size_t condition) {
  // The caller already holds the mutex, so it is adopted rather than locked again.
  std::unique_lock lock(state_->mutex, std::adopt_lock);
  state_->wakes[condition].wait(lock);
  // Lets go without unlocking; otherwise the destructor would unlock and the caller's guard would
  // unlock a second time.
  lock.release();
}

void NativeWorkerGate::Notify(std::size_t condition) { state_->wakes[condition].notify_one(); }

void NativeWorkerGate::NotifyAll(std::size_t condition) { state_->wakes[condition].notify_all(); }

}  // namespace qel::native
