/*
 * Opens the default playback device through an SDL stream of 32-bit floats and supplies it with
 * silence from a callback. Create hands out an object only after Open has succeeded; on failure
 * the destructor releases whatever had been acquired by then. Pausing stops the stream's device,
 * while muting only sets the stream's gain, so a muted device keeps asking for data.
 */
#include "kuv/audio/sdl/sdl_audio_system.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <SDL3/SDL.h>
#include <spdlog/spdlog.h>

#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "kuv/runtime_options.h"

namespace kuv::audio::sdl {
namespace {

void ApplyMute(SDL_AudioStream* stream, bool muted) {
  if (stream) SDL_SetAudioStreamGain(stream, muted ? 0.0f : 1.0f);
}

}  // namespace

std::unique_ptr<AudioSystem> SDLAudioSystem::Create(runtime::FunctionDispatcher* dispatcher) {
  std::unique_ptr<SDLAudioSystem> system(new SDLAudioSystem(dispatcher));
  if (!system->Open()) return nullptr;
  return system;
}

bool SDLAudioSystem::Open() {
  auto logger = GetLogger("core");
  if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
    logger->error("SDL audio could not be initialised: {}", SDL_GetError());
    return false;
  }
  // Set before the stream is opened, so that a later failure still makes the destructor balance
  // this successful init.
  subsystem_initialized_ = true;
  const SDL_AudioSpec stream_format{SDL_AUDIO_F32, kChannels, kSampleRate};
  stream_ =
      SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &stream_format, &SDLAudioSystem::FeedStream, this);
  if (!stream_) {
    logger->error("The default audio device could not be opened: {}", SDL_GetError());
    return false;
  }
  // The change callback reports only later changes, so the current value is applied here, before
  // the device starts.
  ApplyMute(stream_, FLAGS_audio_mute_storage_());
  // SDL's stream calls are thread-safe, so the option may change on any thread.
  mute_callback_id_ = cvar::RegisterChangeCallback(
      "audio_mute",
      [stream = stream_](std::string_view, std::string_view) { ApplyMute(stream, FLAGS_audio_mute_storage_()); });
  // Opened devices start paused.
  if (!SDL_ResumeAudioStreamDevice(stream_)) {
    logger->error("The audio device could not be started: {}", SDL_GetError());
    return false;
  }
  logger->info("Audio output on {} ({} Hz, {} channels)", SDL_GetCurrentAudioDriver(), kSampleRate, kChannels);
  return true;
}

SDLAudioSystem::~SDLAudioSystem() {
  // Goes first because the callback holds the raw stream pointer that the next line destroys.
  if (mute_callback_id_ != 0) cvar::UnregisterChangeCallback(mute_callback_id_);
  if (stream_) SDL_DestroyAudioStream(stream_);
  if (subsystem_initialized_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SDLAudioSystem::OnPause() {
  if (stream_) SDL_PauseAudioStreamDevice(stream_);
}

void SDLAudioSystem::OnResume() {
  if (stream_) SDL_ResumeAudioStreamDevice(stream_);
}

// SDL's audio thread. No guest voice is mixed yet, so the device is fed silence.
void SDLAudioSystem::FeedStream(void* /*user_data*/, SDL_AudioStream* stream, int additional_amount,
                                int /*total_amount*/) {
  static constexpr std::array<std::uint8_t, 4096> kSilence{};
  // The amount is in bytes and may exceed the buffer: a request for 10000 is met with 4096, 4096
  // and 1808. Zero bytes read as 0.0f samples.
  while (additional_amount > 0) {
    const int chunk = std::min(additional_amount, static_cast<int>(kSilence.size()));
    if (!SDL_PutAudioStreamData(stream, kSilence.data(), chunk)) return;
    additional_amount -= chunk;
  }
}

}  // namespace kuv::audio::sdl
