#pragma once

#include <atomic>

#include "kuv/audio/audio_system.h"

namespace qel {

// Counts the engine's pauses and resumes; no device.
class FakeAudioSystem final : public kuv::audio::AudioSystem {
 public:
  FakeAudioSystem() : AudioSystem(nullptr) {}

  std::atomic<int> pauses{0};
  std::atomic<int> resumes{0};

 protected:
  void OnPause() override { ++pauses; }
  void OnResume() override { ++resumes; }
};

}  // namespace qel
