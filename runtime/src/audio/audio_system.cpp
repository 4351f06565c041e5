/*
 * Switches between paused and running under one mutex; a repeated call returns before reaching the
 * subclass hook.
 */
#include "kuv/audio/audio_system.h"

namespace kuv::audio {

void AudioSystem::Pause() {
  std::lock_guard lock(mutex_);
  if (paused_.load()) return;
  OnPause();
  paused_ = true;
}

void AudioSystem::Resume() {
  std::lock_guard lock(mutex_);
  if (!paused_.load()) return;
  OnResume();
  paused_ = false;
}

}  // namespace kuv::audio
