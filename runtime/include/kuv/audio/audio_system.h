#pragma once

#include <atomic>
#include <mutex>

#include "kuv/system/audio_system_interface.h"

namespace kuv::runtime {
class FunctionDispatcher;
}

namespace kuv::audio {

// The runtime's audio output. Pause and Resume may be called from any
// thread; a pause stops the output device, and with it the guest's audio
// clients, until Resume.
class AudioSystem : public system::IAudioSystem {
 public:
  ~AudioSystem() override = default;
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;

  void Pause();
  void Resume();
  bool IsPaused() const { return paused_.load(); }

  // Runs the guest's audio callbacks; may be null.
  runtime::FunctionDispatcher* dispatcher() const { return dispatcher_; }

 protected:
  explicit AudioSystem(runtime::FunctionDispatcher* dispatcher) : dispatcher_(dispatcher) {}

  // Called with the state change under the system's lock, once per change.
  virtual void OnPause() = 0;
  virtual void OnResume() = 0;

 private:
  runtime::FunctionDispatcher* const dispatcher_;
  std::mutex mutex_;
  std::atomic<bool> paused_{false};
};

}  // namespace kuv::audio
