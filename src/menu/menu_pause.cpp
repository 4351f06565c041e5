/*
 * Applies and undoes the effects of an open menu through the input gate, the guest pause flag, the
 * audio pauser and the mute option. Enter records what it decided, and Exit undoes it from that
 * record, so options changed while the menu is open don't alter what is restored.
 */
#include "menu/menu_pause.h"

#include <utility>

#include "menu/audio_engine_pauser.h"
#include "menu/guest_pause.h"
#include "menu/menu_input_gate.h"

namespace qel {

MenuPause::MenuPause(MenuOptionAccess options, MenuInputGate& gate, AudioEnginePauser& pauser)
    : options_(std::move(options)), gate_(gate), pauser_(pauser) {}

bool MenuPause::OptionIsTrue(std::string_view name) const { return options_.read && options_.read(name) == "true"; }

void MenuPause::Enter(bool runtime_ready, kuv::audio::AudioSystem* audio) {
  gate_.Hold();
  // Read before the write below replaces the user's value with the menu's own.
  const bool user_muted = OptionIsTrue("audio_mute");
  // A second opening keeps the first decisions and the first saved mute.
  if (!active_) {
    active_ = true;
    paused_game_ = OptionIsTrue("qel_menu_pause") && runtime_ready;
    muted_audio_ = OptionIsTrue("qel_menu_mute_audio") && runtime_ready;
    saved_audio_mute_ = user_muted;
    if (muted_audio_ && !user_muted && options_.write) options_.write("audio_mute", "true");
  }
  GuestPauseRequested.store(paused_game_);
  if (paused_game_ && OptionIsTrue("qel_menu_pause_audio_engine")) pauser_.Request(audio, true);
}

void MenuPause::Exit(kuv::audio::AudioSystem* audio) {
  bool restore = false;
  if (active_) {
    active_ = false;
    paused_game_ = false;
    // Copied before the flag is cleared, because the mute option is written back further down. A
    // user value of false is saved, overridden with "true" and restored as "false".
    restore = muted_audio_;
    muted_audio_ = false;
  }
  GuestPauseRequested.store(false);
  ResumeAudioEngineIfPaused(audio);
  if (restore && options_.write) options_.write("audio_mute", saved_audio_mute_ ? "true" : "false");
  gate_.StartRelease();
}

void MenuPause::Release(kuv::audio::AudioSystem* audio) {
  gate_.SetMenuChordAction({});
  GuestPauseRequested.store(false);
  ResumeAudioEngineIfPaused(audio);
}

void MenuPause::ResumeAudioEngineIfPaused(kuv::audio::AudioSystem* audio) {
  // Goes by the last request rather than the option, which may have been switched off since the
  // pause.
  if (pauser_.LastRequestWasPause()) pauser_.Request(audio, false);
}

bool MenuPause::UserAudioMuted() const {
  if (active_ && muted_audio_) return saved_audio_mute_;
  return OptionIsTrue("audio_mute");
}

void MenuPause::SetUserAudioMuted(bool muted) {
  if (active_ && muted_audio_) {
    saved_audio_mute_ = muted;
    return;
  }
  if (options_.write) options_.write("audio_mute", muted ? "true" : "false");
}

// The request alone is not enough: the guest runs on until it reaches its pacing point.
bool MenuPause::GamePaused() const { return paused_game_ && GuestPauseActive.load(); }

}  // namespace qel
