#pragma once

#include <cstdint>
#include <memory>

#include "kuv/audio/audio_system.h"

struct SDL_AudioStream;

namespace kuv::audio::sdl {

// Output through an SDL3 audio stream on the default playback device:
// 48 kHz stereo float. Silent until guest audio is mixed in; the option
// `audio_mute` silences it at any time.
class SDLAudioSystem final : public AudioSystem {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;

  // Null (logged) when SDL has no audio device.
  static std::unique_ptr<AudioSystem> Create(runtime::FunctionDispatcher* dispatcher);
  ~SDLAudioSystem() override;

 protected:
  void OnPause() override;
  void OnResume() override;

 private:
  explicit SDLAudioSystem(runtime::FunctionDispatcher* dispatcher) : AudioSystem(dispatcher) {}
  bool Open();
  static void FeedStream(void* user_data, SDL_AudioStream* stream, int additional_amount, int total_amount);

  bool subsystem_initialized_ = false;
  SDL_AudioStream* stream_ = nullptr;
  std::uint64_t mute_callback_id_ = 0;
};

}  // namespace kuv::audio::sdl
