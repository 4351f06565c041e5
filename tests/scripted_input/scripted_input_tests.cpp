/*
 * Checks a pad that plays button events from a text script: the parser, the driver that turns the
 * current time into pad state, and the setup that adds the driver to the input system. The driver
 * runs on fake time and tick sources that the tests move by hand, so no test waits for real time.
 * It acts when polled: keystrokes, file reloads and the fall back to wall time show up only after
 * a poll at the right moment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "kuv/input/input_system.h"
#include "kuv/utf8_path.h"
#include "scripted_input/input_script.h"
#include "scripted_input/scripted_input_driver.h"
#include "scripted_input/scripted_input_setup.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace qel {
namespace {

using kuv::input::InputState;

// Nanoseconds in a millisecond: the fake wall clock counts the former, scripts the latter.
constexpr std::int64_t kMs = 1'000'000;

// Two clocks that move only when a test moves them. The functions from Sources() hold this
// object's address, so it must outlive the driver. With a start other than zero, a driver that did
// not subtract its starting point would begin at 5000 ms.
struct FakeSources {
  std::int64_t now = 5'000 * kMs;
  std::uint64_t ticks = 100;
  ScriptedInputSources Sources() {
    return {[this] { return now; }, [this] { return ticks; }};
  }
};

struct Poll {
  std::uint16_t buttons = 0;
  InputState state;
};

// Sets wall time to an offset from start, not a step from the previous poll, then polls once. It
// leaves sources.ticks alone, so tests on the game clock must advance that themselves.
Poll PollAt(ScriptedInputDriver& driver, FakeSources& sources, std::int64_t start, std::int64_t ms) {
  sources.now = start + ms * kMs;
  Poll poll;
  EXPECT_EQ(driver.GetDeviceState(ScriptedInputDriver::kDeviceId, &poll.state), 0u);
  poll.buttons = poll.state.gamepad.buttons;
  return poll;
}

TEST(InputScriptTest, EventLinesAreReadWholeOrSkipped) {
  struct Case {
    const char* line;
    bool valid;
    ScriptedPadEvent expected;
  };
  // The third field is hexadecimal with or without 0x, so "10000" is 65536 and no longer fits 16
  // bits. The first field is decimal and may reach 4294967295. A line has three fields or nine:
  // three analog values are refused, and so are seven. Of the six, the first two lie in 0 to 255,
  // the others in -32768 to 32767.
  const Case cases[] = {
      {"8000 300 0010", true, {8000, 300, 0x0010}},
      {"12000 2000 0 0 255 0 32767 0 0", true, {12000, 2000, 0, {0, 255, 0, 32767, 0, 0}, true}},
      {"1\t2\t0X1F\r", true, {1, 2, 0x1F}},
      {"4294967295 0 0xffff", true, {0xFFFFFFFFu, 0, 0xFFFF}},
      {"  5 6 7 255 0 -32768 32767 -1 1  ", true, {5, 6, 7, {255, 0, -32768, 32767, -1, 1}, true}},
      {"100 50 0x10 1 2 3", false, {}},
      {"100 50 10000", false, {}},
      {"4294967296 1 1", false, {}},
      {"1 99999999999999999999999 1", false, {}},
      {"-1 5 1", false, {}},
      {"+1 5 1", false, {}},
      {"1 5 -1", false, {}},
      {"1 5 0x", false, {}},
      {"1 5 0x-5", false, {}},
      {"1 5 1 # a comment", false, {}},
      {"1 5 1 256 0 0 0 0 0", false, {}},
      {"1 5 1 0 -1 0 0 0 0", false, {}},
      {"1 5 1 0 0 32768 0 0 0", false, {}},
      {"1 5 1 0 0 0 0 0 -32769", false, {}},
      {"1 5 1 0 0 0 0 0 0 7", false, {}},
      {"1 5", false, {}},
      {"clock game", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    const std::vector<ScriptedPadEvent> events = ParseScriptEvents(c.line);
    ASSERT_EQ(events.size(), c.valid ? 1u : 0u) << c.line;
    if (c.valid) {
      EXPECT_EQ(events[0], c.expected) << c.line;
    }
  }
  const auto events = ParseScriptEvents("clock game\n8000 300 0010\n\nnonsense\n12000 2000 1000");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].at_ms, 12000u);
}

TEST(InputScriptTest, EveryLineThatIsNoEventIsNamed) {
  std::vector<std::string> refused;
  const auto events = ParseScriptEvents(
      "clock game\n# a comment\n8000 300 0010\n\n  \r\nnonsense\n12000 2000 1000\n+5 1 1\n1 2 3 4 5 6 7 8 9 10 11\r\n",
      &refused);
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(refused, (std::vector<std::string>{"line 6 \"nonsense\"", "line 8 \"+5 1 1\"",
                                               "line 9 \"1 2 3 4 5 6 7 8 9 ...\""}));
}

TEST(InputScriptTest, TheLastClockLineDecides) {
  struct Case {
    const char* text;
    ScriptClock expected;
  };
  // Of several valid clock lines the last one holds. An extra word, a capital letter or a missing
  // name makes the line count for nothing, which leaves wall.
  const Case cases[] = {
      {"", ScriptClock::kWall},
      {"clock game", ScriptClock::kGame},
      {"clock game\r\n1 1 1", ScriptClock::kGame},
      {"clock game\nclock wall", ScriptClock::kWall},
      {"clock wall\nclock game", ScriptClock::kGame},
      {"clock game x", ScriptClock::kWall},
      {"clock Game", ScriptClock::kWall},
      {"clock", ScriptClock::kWall},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseScriptClock(c.text), c.expected) << c.text;
}

TEST(InputScriptTest, HostileLinesAreSkipped) {
  std::mt19937 random(35);
  std::string text;
  for (int line = 0; line < 20000; ++line) {
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += static_cast<char>(random() % 256);
    // 18446744073709551617 is 2 to the 64th plus 1, which would wrap round to 1 in unsigned 64-bit
    // arithmetic instead of being refused. 0x1FFFF needs 17 bits, one more than the buttons have.
    text += (line % 3 == 0) ? " 99999999999999999999 18446744073709551617 0x1FFFF\n" : "\n";
  }
  for (const ScriptedPadEvent& event : ParseScriptEvents(text)) {
    if (event.has_analog) {
      EXPECT_LE(event.analog[0], 255);
    }
  }
  (void)ParseScriptClock(text);
}

TEST(InputScriptTest, TheBuiltInSchedulePressesStartThenSixteenAs) {
  const std::vector<ScriptedPadEvent> events = BuiltInScriptSchedule();
  ASSERT_EQ(events.size(), 17u);
  EXPECT_EQ(events[0], (ScriptedPadEvent{8000, 300, 0x0010}));
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i], (ScriptedPadEvent{static_cast<std::uint32_t>(11000 + 3000 * (i - 1)), 300, 0x1000}));
  }
  EXPECT_EQ(events.back().at_ms, 56000u);
}

TEST(ScriptedInputDriverTest, AnEventHoldsItsButtonsForItsDuration) {
  test::TempDir dir;
  FakeSources sources;
  ScriptedInputDriver driver(dir.Write("a.txt", "1000 500 1000\n"), false, sources.Sources());
  const std::int64_t start = sources.now;
  struct Case {
    std::int64_t ms;
    std::uint16_t buttons;
  };
  // A hold includes its start but not its end: at 1000 + 500 = 1500 ms the button is already up.
  for (const Case c : {Case{0, 0}, Case{999, 0}, Case{1000, 0x1000}, Case{1499, 0x1000}, Case{1500, 0}}) {
    EXPECT_EQ(PollAt(driver, sources, start, c.ms).buttons, c.buttons) << c.ms;
  }
}

TEST(ScriptedInputDriverTest, OverlappingEventsOrTheirButtonsAndTheLastAnalogWins) {
  test::TempDir dir;
  FakeSources sources;
  // At 150 ms all three events are active, so the buttons are 0x0001 | 0x0010 | 0x1000 = 0x1011.
  // The third event has no analog values and leaves those of the second in place instead of
  // zeroing them. At 1000 ms the first event has just ended.
  ScriptedInputDriver driver(dir.Write("a.txt",
                                       "0 1000 0001 10 20 -300 400 -5 6\n"
                                       "100 100 0010 200 255 32767 -32768 65 -66\n"
                                       "100 100 1000\n"),
                             false, sources.Sources());
  const std::int64_t start = sources.now;
  const Poll first = PollAt(driver, sources, start, 0);
  EXPECT_EQ(first.buttons, 0x0001);
  EXPECT_EQ(first.state.gamepad.left_trigger, 10);
  EXPECT_EQ(first.state.gamepad.thumb_lx, -300);
  EXPECT_EQ(first.state.packet_number, 1u);
  const Poll both = PollAt(driver, sources, start, 150);
  EXPECT_EQ(both.buttons, 0x1011);
  EXPECT_EQ(both.state.gamepad.left_trigger, 200);
  EXPECT_EQ(both.state.gamepad.right_trigger, 255);
  EXPECT_EQ(both.state.gamepad.thumb_lx, 32767);
  EXPECT_EQ(both.state.gamepad.thumb_ly, -32768);
  EXPECT_EQ(both.state.gamepad.thumb_rx, 65);
  EXPECT_EQ(both.state.gamepad.thumb_ry, -66);
  EXPECT_EQ(both.state.packet_number, 2u);
  const Poll idle = PollAt(driver, sources, start, 1000);
  EXPECT_EQ(idle.buttons, 0);
  EXPECT_EQ(idle.state.gamepad, kuv::input::Gamepad{});
}

TEST(ScriptedInputDriverTest, TheGameClockCountsSixtyTicksASecond) {
  test::TempDir dir;
  FakeSources sources;
  test::LogCapture log;
  // The events lie one millisecond apart to fix the rounding: 61 ticks are 61 * 1000 / 60 =
  // 1016.67 ms, cut to 1016, which presses 0x0010 and not yet 0x1000.
  ScriptedInputDriver driver(dir.Write("a.txt", "clock game\n1016 1 0010\n1017 1 1000\n"), false, sources.Sources());
  EXPECT_EQ(driver.clock(), ScriptClock::kGame);
  const std::int64_t start = sources.now;
  EXPECT_EQ(PollAt(driver, sources, start, 0).buttons, 0);
  // The stored origin is one more than the tick at the first poll. It lives outside the driver, as
  // shared state.
  EXPECT_EQ(ScriptTickOrigin().load(), 101u);
  sources.ticks = 100 + 61;
  EXPECT_EQ(PollAt(driver, sources, start, 20).buttons, 0x0010);
  EXPECT_TRUE(log.Contains("Scripted pad: state buttons=0x0010 at 1016 ms (calls 1)"));
}

TEST(ScriptedInputDriverTest, AGameClockWithoutTicksFallsBackToWallTimeOnceAfterTenSeconds) {
  test::TempDir dir;
  FakeSources sources;
  test::LogCapture log;
  // The event runs from 9000 to 29000 ms and so tells the clocks apart: without ticks the game
  // clock stays at 0 and never reaches it, while wall time is inside it at 10000 ms.
  ScriptedInputDriver driver(dir.Write("a.txt", "clock game\n9000 20000 0010\n"), false, sources.Sources());
  const std::int64_t start = sources.now;
  EXPECT_EQ(PollAt(driver, sources, start, 0).buttons, 0);
  EXPECT_EQ(PollAt(driver, sources, start, 9999).buttons, 0);
  EXPECT_FALSE(log.Contains("falls back"));
  EXPECT_EQ(PollAt(driver, sources, start, 10000).buttons, 0x0010);
  EXPECT_EQ(driver.clock(), ScriptClock::kWall);
  // Ticks that arrive after the switch do not bring the game clock back; five of them make only
  // about 83 ms.
  sources.ticks += 5;
  EXPECT_EQ(PollAt(driver, sources, start, 10001).buttons, 0x0010);
  const std::string text = log.Text();
  const std::string warning =
      "Scripted pad: no simulation ticks 10000 ms after the first poll; game clock falls back to wall time";
  // Without a match the next search would start at npos + 1, which is 0, find nothing and pass, so
  // presence needs its own check.
  ASSERT_NE(text.find(warning), std::string::npos);
  EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos);
}

TEST(ScriptedInputDriverTest, StartAndAQueueKeystrokesStartFirstButNotAtTheFirstPoll) {
  test::TempDir dir;
  FakeSources sources;
  ScriptedInputDriver driver(dir.Write("a.txt", "0 200 0010\n100 100 1000\n100 100 0010\n"), false, sources.Sources());
  const std::int64_t start = sources.now;
  kuv::input::Keystroke keystroke;
  // Start is already down here, yet the first poll queues no keystroke. An empty queue answers
  // with kErrorDeviceNotConnected.
  PollAt(driver, sources, start, 0);
  EXPECT_EQ(driver.GetKeystroke(0, &keystroke), kuv::input::kErrorDeviceNotConnected);
  // The third event presses Start while the first still holds it. The merged bit does not change,
  // so only the new 0x1000 gives a keystroke, with flag 1 for a press.
  PollAt(driver, sources, start, 150);
  ASSERT_EQ(driver.GetKeystroke(0, &keystroke), 0u);
  EXPECT_EQ(keystroke.virtual_key, 0x5800);
  EXPECT_EQ(keystroke.flags, 1);
  EXPECT_EQ(driver.GetKeystroke(0, &keystroke), kuv::input::kErrorDeviceNotConnected);
  PollAt(driver, sources, start, 250);
  struct Expected {
    std::uint16_t key;
    std::uint16_t flags;
  };
  for (const Expected e : {Expected{0x5814, 2}, Expected{0x5800, 2}}) {
    ASSERT_EQ(driver.GetKeystroke(0, &keystroke), 0u);
    EXPECT_EQ(keystroke.virtual_key, e.key);
    EXPECT_EQ(keystroke.flags, e.flags);
    EXPECT_EQ(keystroke.unicode, 0);
    EXPECT_EQ(keystroke.user_index, 0);
  }
  ScriptedInputDriver both(dir.Write("b.txt", "10 10 1010\n"), false, sources.Sources());
  // This driver is built after the fake clock has moved, so its offsets count from a new start.
  const std::int64_t again = sources.now;
  PollAt(both, sources, again, 0);
  PollAt(both, sources, again, 10);
  for (const Expected e : {Expected{0x5814, 1}, Expected{0x5800, 1}}) {
    ASSERT_EQ(both.GetKeystroke(0, &keystroke), 0u);
    EXPECT_EQ(keystroke.virtual_key, e.key);
    EXPECT_EQ(keystroke.flags, e.flags);
  }
}

TEST(ScriptedInputDriverTest, ALiveReloadReplacesTheEventsWithinASecondAndKeepsTheClock) {
  test::TempDir dir;
  FakeSources sources;
  test::LogCapture log;
  const auto path = dir.Write("a.txt", "clock game\n0 100000 0001\n");
  ScriptedInputDriver driver(path, true, sources.Sources());
  EXPECT_TRUE(log.Contains("Scripted pad: live file reload enabled; schedule clock is retained"));
  const std::int64_t start = sources.now;
  EXPECT_EQ(PollAt(driver, sources, start, 0).buttons, 0x0001);
  // Sixty ticks put the schedule at 1000 ms, the time in the reload message. The wait before the
  // file is looked at again follows wall time.
  sources.ticks += 60;
  dir.Write("a.txt", "clock wall\n0 100000 0002\n");
  // File times can be coarse, so a quick rewrite might keep the same stamp; moving it forward
  // makes the change visible.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  EXPECT_EQ(PollAt(driver, sources, start, 500).buttons, 0x0001);
  EXPECT_EQ(PollAt(driver, sources, start, 1001).buttons, 0x0002);
  EXPECT_EQ(driver.clock(), ScriptClock::kGame);
  EXPECT_TRUE(log.Contains("Scripted pad: reloaded 1 events at 1000 ms"));
  // A file that turns unreadable keeps the events.
  dir.Write("a.txt", std::string(kMaxScriptBytes + 1, ' '));
  // The previous stamp lies about five seconds ahead of real time, so this fresh one has to move
  // further than that to count as newer.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(10));
  EXPECT_EQ(PollAt(driver, sources, start, 2500).buttons, 0x0002);
}

TEST(ScriptedInputDriverTest, AMissingOrOversizedScriptWarnsWithItsPathAndRunsTheBuiltInSchedule) {
  test::TempDir dir;
  struct Case {
    std::filesystem::path path;
    const char* failure;
  };
  const Case cases[] = {
      {dir.path() / "missing.txt", "cannot be opened"},
      {dir.path(), "cannot be opened"},
      {dir.Write("big.txt", std::string(kMaxScriptBytes + 1, '\n')), "is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    FakeSources sources;
    test::LogCapture log;
    ScriptedInputDriver driver(c.path, false, sources.Sources());
    EXPECT_EQ(driver.events(), BuiltInScriptSchedule());
    EXPECT_EQ(driver.clock(), ScriptClock::kWall);
    EXPECT_TRUE(log.Contains("Scripted pad: the script " + kuv::PathToUtf8(c.path) + " " + c.failure +
                             "; the built-in schedule runs"))
        << log.Text();
    EXPECT_TRUE(log.Contains("Scripted pad: 17 events, clock=wall"));
  }
  FakeSources sources;
  ScriptedInputDriver limit(dir.Write("limit.txt", std::string(kMaxScriptBytes - 14, ' ') + "\n1 2 3\n"), false,
                            sources.Sources());
  EXPECT_EQ(limit.events(), (std::vector<ScriptedPadEvent>{{1, 2, 3}}));
}

TEST(ScriptedInputDriverTest, AnEmptyScheduleReadsIdleAndLogsTheFirstThreePolls) {
  test::TempDir dir;
  FakeSources sources;
  test::LogCapture log;
  ScriptedInputDriver driver(dir.Write("a.txt", "nothing here\n"), false, sources.Sources());
  const std::int64_t start = sources.now;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(PollAt(driver, sources, start, i).buttons, 0);
  // The count starts at zero, so these are the first three polls; the fourth changes nothing and
  // leaves no line.
  for (int calls = 0; calls < 3; ++calls) {
    EXPECT_TRUE(log.Contains("(calls " + std::to_string(calls) + ")"));
  }
  EXPECT_FALSE(log.Contains("(calls 3)"));
  kuv::input::Capabilities caps;
  EXPECT_EQ(driver.GetCapabilities(0, &caps), 0u);
  EXPECT_EQ(caps.type, 1);
  EXPECT_EQ(caps.sub_type, 1);
  EXPECT_EQ(caps.gamepad.buttons, 0xFFFF);
  std::vector<kuv::input::DeviceInfo> devices;
  driver.EnumerateDevices(devices);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, 0x5C71A7EDu);
  EXPECT_EQ(devices[0].name, "Scripted pad");
  EXPECT_EQ(devices[0].key, "scripted");
}

// The engine thread stores the origin while the pad thread polls.
static_assert(std::is_same_v<decltype(ScriptTickOrigin()), std::atomic<std::uint64_t>&>);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// Another device beside the script, as the keyboard-and-mouse driver is.
class OtherDriver final : public kuv::input::InputDriver {
 public:
  void EnumerateDevices(std::vector<kuv::input::DeviceInfo>& devices) override { devices.push_back({7, "Other"}); }
  // Answers for any device id and sets only the buttons, with a bit that differs from the script's
  // 0x1000.
  std::uint32_t GetDeviceState(std::uint32_t, InputState* out) override {
    out->gamepad.buttons = 0x0100;
    return 0;
  }
  std::uint32_t GetCapabilities(std::uint32_t, kuv::input::Capabilities*) override { return 0; }
  std::uint32_t SetVibration(std::uint32_t, const kuv::input::Vibration&) override { return 0; }
  std::uint32_t GetKeystroke(std::uint32_t, kuv::input::Keystroke*) override { return kuv::input::kErrorEmpty; }
};

TEST(ScriptedInputSetupTest, OnlyANonEmptyScriptAddsThePadAndSharesPlayerOne) {
  test::TempDir dir;
  const auto script = dir.Write("a.txt", "0 100000 1000\n").native();
  struct Case {
    std::optional<std::filesystem::path::string_type> script;
    bool added;
  };
  const Case cases[] = {{std::nullopt, false}, {std::filesystem::path::string_type{}, false}, {script, true}};
  for (const Case& c : cases) {
    // Declared before the system and so destroyed after it, because the added driver keeps
    // functions that point here.
    FakeSources sources;
    kuv::input::InputSystem system;
    system.AddDriver(std::make_unique<OtherDriver>());
    EXPECT_EQ(AddScriptedInput(system, {c.script, std::nullopt}, sources.Sources()), c.added);
    EXPECT_EQ(system.ListDevices().size(), c.added ? 2u : 1u);
    InputState user0;
    InputState user1;
    ASSERT_EQ(system.GetState(0, &user0), 0u);
    // 0x1100 is 0x0100 from the other device with 0x1000 from the script. Both feed user 0, which
    // leaves user 1 without a device.
    EXPECT_EQ(user0.gamepad.buttons, c.added ? 0x1100 : 0x0100);
    EXPECT_EQ(system.GetState(1, &user1), kuv::input::kErrorDeviceNotConnected);
  }
}

TEST(ScriptedInputSetupTest, TheBuiltInScheduleIgnoresTheReloadSwitch) {
  FakeSources sources;
  test::LogCapture log;
  kuv::input::InputSystem system;
  const std::filesystem::path built_in("default");
  const std::filesystem::path one("1");
  // The word "default" selects the schedule itself and is not opened as a file, so there is no
  // warning and nothing to reload.
  ASSERT_TRUE(AddScriptedInput(system, {built_in.native(), one.native()}, sources.Sources()));
  EXPECT_TRUE(log.Contains("Scripted pad: 17 events, clock=wall"));
  EXPECT_FALSE(log.Contains("live file reload"));
  EXPECT_FALSE(log.Contains("the built-in schedule runs"));
}

}  // namespace
}  // namespace qel
