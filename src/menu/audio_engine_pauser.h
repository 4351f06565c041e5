#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace kuv::audio {
class AudioSystem;
}  // namespace kuv::audio

namespace qel {

// Pauses and resumes the runtime's audio engine off the UI thread, so that
// the UI thread never waits for the audio device. Requests run one at a time
// in the order they were made; a request equal to the last one is dropped.
class AudioEnginePauser final {
 public:
  AudioEnginePauser() = default;
  AudioEnginePauser(const AudioEnginePauser&) = delete;
  AudioEnginePauser& operator=(const AudioEnginePauser&) = delete;
  // Stops the worker and waits for it; requests not yet carried out are dropped.
  ~AudioEnginePauser();

  // No effect when `audio` is null or `pause` equals the last request.
  void Request(kuv::audio::AudioSystem* audio, bool pause);
  // The last requested state: true after a pause, false after a resume.
  bool LastRequestWasPause();
  // Waits until every queued request has been carried out: after this no
  // request touches an audio system (shutdown, before the runtime goes).
  void WaitIdle();
  // Requests queued so far, dropped ones not counted.
  std::uint64_t RequestsQueued();

 private:
  struct PendingRequest {
    kuv::audio::AudioSystem* audio = nullptr;
    bool pause = false;
  };

  void ThreadMain();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<PendingRequest> queue_;
  std::thread worker_;
  bool last_pause_ = false;
  bool stop_ = false;
  bool busy_ = false;
  std::uint64_t queued_ = 0;
};

}  // namespace qel
