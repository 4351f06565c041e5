/*
 * Checks what opening and closing the menu does to the game: the guest pause flags, the audio_mute
 * option, the audio engine and the input gate. Each MenuPause works on the fixture's option table,
 * gate and pauser; Enter decides from the options what to stop, and Exit undoes it. The pauser's
 * worker does the engine calls, so the fake's counts are read after WaitIdle, while the flags and
 * LastRequestWasPause are checked straight after the call.
 */
#include "menu/menu_pause.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "menu/audio_engine_pauser.h"
#include "menu/fake_audio_system.h"
#include "menu/guest_pause.h"
#include "menu/menu_input_gate.h"

namespace qel {
namespace {

// The options the menu reads, in a table; writes are counted.
class MenuPauseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both flags are globals, so a value left behind by one test would reach the next; they are
    // cleared before and after.
    GuestPauseRequested = false;
    GuestPauseActive = false;
  }
  void TearDown() override {
    GuestPauseRequested = false;
    GuestPauseActive = false;
  }

  MenuOptionAccess Options() {
    // Reading a name that the table lacks adds it with an empty value. Both callbacks use the
    // fixture through this, so they work only while the fixture lives.
    return {[this](std::string_view name) { return options[std::string(name)]; },
            [this](std::string_view name, std::string_view value) {
              options[std::string(name)] = std::string(value);
              // Counts a write even when the value stays the same.
              ++writes;
            }};
  }

  std::map<std::string, std::string> options{{"audio_mute", "false"},
                                             {"qel_menu_mute_audio", "true"},
                                             {"qel_menu_pause", "true"},
                                             {"qel_menu_pause_audio_engine", "true"}};
  int writes = 0;
  MenuInputGate gate;
  // Before the pauser: its worker may still be calling the audio system
  // while the pauser is destroyed.
  FakeAudioSystem audio;
  AudioEnginePauser pauser;
};

TEST_F(MenuPauseTest, PausesAndSilencesAsTheOptionsSay) {
  struct Case {
    const char* name;
    const char* audio_mute;
    const char* menu_mute;
    const char* menu_pause;
    bool runtime_ready;
    std::optional<bool> toggled_in_menu;
    const char* mute_while_open;
    const char* mute_after;
    bool game_paused;
    int option_writes;
  };
  // With the menu mute on, an audio_mute of "false" takes two writes, one on Enter and one on
  // Exit. The unmute row shows that "true" takes only the one on Exit: the option still reads
  // "true" while the menu is open, although the user has already chosen otherwise.
  const Case cases[] = {
      {"mute set and restored", "false", "true", "true", true, {}, "true", "false", true, 2},
      {"already muted: nothing changes", "true", "true", "true", true, {}, "true", "true", true, 1},
      {"toggle in the menu applies on close", "false", "true", "true", true, true, "true", "true", true, 2},
      {"unmute in the menu applies on close", "true", "true", "true", true, false, "true", "false", true, 1},
      {"no menu mute", "false", "false", "true", true, {}, "false", "false", true, 0},
      {"toggle without menu mute applies at once", "false", "false", "true", true, true, "true", "true", true, 1},
      {"no menu pause", "false", "true", "false", true, {}, "true", "false", false, 2},
      {"runtime not ready", "false", "true", "true", false, {}, "false", "false", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options["audio_mute"] = c.audio_mute;
    options["qel_menu_mute_audio"] = c.menu_mute;
    options["qel_menu_pause"] = c.menu_pause;
    // The cases share one fixture, so the count has to start again for each.
    writes = 0;
    MenuPause menu(Options(), gate, pauser);

    menu.Enter(c.runtime_ready, &audio);
    // The gate is held in every row, even when the runtime is not ready and nothing is paused or
    // muted.
    EXPECT_EQ(gate.State(), MenuGateState::kHeld);
    EXPECT_EQ(GuestPauseRequested.load(), c.game_paused);
    EXPECT_EQ(pauser.LastRequestWasPause(), c.game_paused);
    // Tests whether the row has a toggle, not its value: a toggle to false still runs the block.
    if (c.toggled_in_menu) {
      menu.SetUserAudioMuted(*c.toggled_in_menu);
      EXPECT_EQ(menu.UserAudioMuted(), *c.toggled_in_menu);
    }
    EXPECT_EQ(options["audio_mute"], c.mute_while_open);
    // No guest runs here, so the test sets the active flag itself, as if the requested pause had
    // taken effect.
    GuestPauseActive = GuestPauseRequested.load();
    EXPECT_EQ(menu.GamePaused(), c.game_paused);

    menu.Exit(&audio);
    GuestPauseActive = false;
    EXPECT_FALSE(menu.active());
    EXPECT_FALSE(GuestPauseRequested.load());
    EXPECT_FALSE(pauser.LastRequestWasPause());
    EXPECT_FALSE(menu.GamePaused());
    EXPECT_EQ(gate.State(), MenuGateState::kReleasing);
    EXPECT_EQ(options["audio_mute"], c.mute_after);
    EXPECT_EQ(writes, c.option_writes);
    // Exit began the release at an earlier clock reading, so a neutral read this far ahead is at
    // or past the deadline. It opens the shared gate for the next case.
    gate.FilterPad({}, "off", true, MenuInputGate::NowMilliseconds() + MenuInputGate::kReleaseMilliseconds);
  }
}

TEST_F(MenuPauseTest, ASecondOpeningKeepsTheFirstDecisions) {
  MenuPause menu(Options(), gate, pauser);
  menu.Enter(true, &audio);
  ASSERT_EQ(options["audio_mute"], "true");
  // If the second Enter read the options again, paused_game and muted_audio would turn false
  // below.
  options["qel_menu_pause"] = "false";
  options["qel_menu_mute_audio"] = "false";

  menu.Enter(true, &audio);
  EXPECT_TRUE(menu.paused_game());
  EXPECT_TRUE(menu.muted_audio());
  EXPECT_TRUE(GuestPauseRequested.load());
  // The saved value is still the user's, not the menu's mute.
  EXPECT_FALSE(menu.UserAudioMuted());

  menu.Exit(&audio);
  EXPECT_EQ(options["audio_mute"], "false");
}

TEST_F(MenuPauseTest, OpeningsAndClosingsQueueOnePauseAndOneResumeEach) {
  MenuPause menu(Options(), gate, pauser);
  for (int cycle = 0; cycle < 2; ++cycle) {
    menu.Enter(true, &audio);
    menu.Enter(true, &audio);
    menu.Exit(&audio);
    menu.Exit(&audio);
  }
  pauser.WaitIdle();
  // Each cycle adds one pause and one resume, although Enter and Exit are both called twice: four
  // requests, not eight. A new opening after a close does queue again.
  EXPECT_EQ(pauser.RequestsQueued(), 4u);
  EXPECT_EQ(audio.pauses.load(), 2);
  EXPECT_EQ(audio.resumes.load(), 2);
  EXPECT_FALSE(audio.IsPaused());
}

TEST_F(MenuPauseTest, TheAudioEngineStaysWhenTheOptionsOrTheSystemSaySo) {
  struct Case {
    const char* name;
    const char* pause_engine;
    bool with_audio;
  };
  const Case cases[] = {{"engine pause off", "false", true}, {"no audio system", "true", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options["qel_menu_pause_audio_engine"] = c.pause_engine;
    MenuPause menu(Options(), gate, pauser);
    menu.Enter(true, c.with_audio ? &audio : nullptr);
    EXPECT_TRUE(GuestPauseRequested.load());
    EXPECT_EQ(options["audio_mute"], "true");
    menu.Exit(c.with_audio ? &audio : nullptr);
    EXPECT_EQ(options["audio_mute"], "false");
  }
  pauser.WaitIdle();
  // Both cases use the same pauser, so this zero covers the switched-off option as well as the
  // null audio system. The guest pause and the mute worked without the engine in both.
  EXPECT_EQ(pauser.RequestsQueued(), 0u);
  EXPECT_EQ(audio.pauses.load(), 0);
}

TEST_F(MenuPauseTest, ReleaseLetsTheGameGo) {
  int chord_runs = 0;
  gate.SetMenuChordAction([&chord_runs] { ++chord_runs; });
  MenuPause menu(Options(), gate, pauser);
  menu.Enter(true, &audio);
  ASSERT_TRUE(pauser.LastRequestWasPause());

  menu.Release(&audio);
  pauser.WaitIdle();
  EXPECT_FALSE(GuestPauseRequested.load());
  EXPECT_FALSE(audio.IsPaused());
  // A release that starts at time 0 has its deadline at kReleaseMilliseconds, so the neutral read
  // at that time opens the gate.
  gate.StartRelease(0);
  gate.FilterPad({}, "back+start", true, MenuInputGate::kReleaseMilliseconds);
  ASSERT_EQ(gate.State(), MenuGateState::kOpen);
  // 0x0030 is back and start together, pressed afresh on an open gate. That would run the action
  // set at the top, so zero runs means the gate no longer holds it.
  gate.FilterPad({.buttons = 0x0030}, "back+start", true, MenuInputGate::kReleaseMilliseconds);
  EXPECT_EQ(chord_runs, 0);
}

}  // namespace
}  // namespace qel
