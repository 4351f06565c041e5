/*
 * Implements the gate with one slim reader/writer lock, used only in exclusive mode, and a
 * condition variable per index. The lock is not recursive, so a thread holding the gate must not
 * lock it again.
 */
#include <windows.h>

#include <vector>

#include "native_graphics/backend/draw_packets/native_draw_packet_recorder_gate.h"

namespace qel::native {

struct NativeWorkerGate::State {
  explicit State(std::size_t conditions) : wakes(conditions) {
    InitializeSRWLock(&lock);
    for (CONDITION_VARIABLE& wake : wakes) InitializeConditionVariable(&wake);
  }
  SRWLOCK lock;
  std::vector<CONDITION_VARIABLE> wakes;
};

NativeWorkerGate::NativeWorkerGate(std::size_t conditions) : state_(std::make_unique<State>(conditions)) {}
NativeWorkerGate::~NativeWorkerGate() = default;

void NativeWorkerGate::lock() { AcquireSRWLockExclusive(&state_->lock); }
void NativeWorkerGate::unlock() { ReleaseSRWLockExclusive(&state_->lock); }

void NativeWorkerGate::Wait(std::size_t condition) {
  // Flags of 0 mean the lock is held exclusively, matching lock(). The call releases it while
  // asleep and holds it again on return.
  SleepConditionVariableSRW(&state_->wakes[condition], &state_->lock, INFINITE, 0);
}

void NativeWorkerGate::Notify(std::size_t condition) { WakeConditionVariable(&state_->wakes[condition]); }

void NativeWorkerGate::NotifyAll(std::size_t condition) { WakeAllConditionVariable(&state_->wakes[condition]); }

}  // namespace qel::native
