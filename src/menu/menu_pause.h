#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kuv::audio {
class AudioSystem;
}  // namespace kuv::audio

namespace qel {

class AudioEnginePauser;
class MenuInputGate;

// Reads and writes program options by name (the option registry in the
// program; a table in tests).
struct MenuOptionAccess {
  std::function<std::string(std::string_view)> read;
  std::function<void(std::string_view, std::string_view)> write;
};

// The program's option registry.
MenuOptionAccess RegistryMenuOptions();

// What an open menu does to the game: holds game input, pauses the guest
// and its audio engine, and silences the game, as the options say. The
// decisions are taken once per opening and undone when the menu closes.
// UI thread only.
class MenuPause final {
 public:
  MenuPause(MenuOptionAccess options, MenuInputGate& gate, AudioEnginePauser& pauser);

  // A menu opened. `runtime_ready`: the runtime exists and the guest image
  // is loaded; before that nothing is paused or silenced. `audio` may be null.
  void Enter(bool runtime_ready, kuv::audio::AudioSystem* audio);
  // The menu closed: the game resumes, the mute setting is restored and the
  // gate starts its release.
  void Exit(kuv::audio::AudioSystem* audio);
  // Shutdown: no chord action, no guest pause, no paused audio engine.
  void Release(kuv::audio::AudioSystem* audio);

  // The user's own mute setting, also while the menu silences the game.
  bool UserAudioMuted() const;
  // While the menu silences the game the value is applied when it closes.
  void SetUserAudioMuted(bool muted);
  // The menu asked for the pause and the guest is held.
  bool GamePaused() const;

  bool active() const { return active_; }
  bool paused_game() const { return paused_game_; }
  bool muted_audio() const { return muted_audio_; }

 private:
  bool OptionIsTrue(std::string_view name) const;
  void ResumeAudioEngineIfPaused(kuv::audio::AudioSystem* audio);

  MenuOptionAccess options_;
  MenuInputGate& gate_;
  AudioEnginePauser& pauser_;
  bool active_ = false;
  bool paused_game_ = false;
  bool muted_audio_ = false;
  bool saved_audio_mute_ = false;
};

}  // namespace qel
