/*
 * Hands audio pause and resume calls to a worker thread, so the requesting thread only queues
 * them. The mutex guards the queue and flags, but is released while the audio system is being
 * called. The worker starts with the first accepted request and runs until destruction.
 */
#include "menu/audio_engine_pauser.h"

#include "kuv/audio/audio_system.h"

namespace qel {

AudioEnginePauser::~AudioEnginePauser() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void AudioEnginePauser::Request(kuv::audio::AudioSystem* audio, bool pause) {
  if (audio == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    // The state starts as resumed, so a resume before any pause is dropped and starts no worker.
    if (pause == last_pause_) return;
    last_pause_ = pause;
    queue_.push_back({audio, pause});
    ++queued_;
    if (!worker_.joinable()) worker_ = std::thread([this] { ThreadMain(); });
  }
  wake_.notify_all();
}

bool AudioEnginePauser::LastRequestWasPause() {
  std::lock_guard lock(mutex_);
  return last_pause_;
}

void AudioEnginePauser::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || stop_; });
}

std::uint64_t AudioEnginePauser::RequestsQueued() {
  std::lock_guard lock(mutex_);
  return queued_;
}

void AudioEnginePauser::ThreadMain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !queue_.empty() || stop_; });
    if (stop_ || queue_.empty()) break;
    const PendingRequest request = queue_.front();
    queue_.pop_front();
    // Set before unlocking, so WaitIdle doesn't mistake an emptied queue for finished work while
    // the call runs.
    busy_ = true;
    // The audio system takes its own lock; the UI thread must not wait on it.
    lock.unlock();
    if (request.pause) {
      request.audio->Pause();
    } else {
      request.audio->Resume();
    }
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  busy_ = false;
  idle_.notify_all();
}

}  // namespace qel
