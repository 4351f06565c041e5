#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console_game_hold.h"
#include "console/console_options.h"
#include "console/console_service.h"
#include "kuv/cvar.h"
#include "menu/guest_pause.h"
#include "menu/menu_input_gate.h"

namespace qel::console {
namespace {

std::vector<ScrollbackLine> Lines(Service& service) {
  std::vector<ScrollbackLine> lines;
  service.CopyScrollback(~0ull, lines, Service::kScrollbackLimit);
  return lines;
}

class ConsoleServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.Initialize([this] { ++quits; }, {}, [this](int v) { requests.push_back(v); });
  }
  Service service;
  int quits = 0;
  std::vector<int> requests;
};

TEST_F(ConsoleServiceTest, ConsoleCommandAsksToOpenCloseOrToggle) {
  struct Case {
    const char* line;
    int expected;
  };
  const Case cases[] = {
      {"console open", 1}, {"console close", 0}, {"console other", -1},
      {"console", -1},     {"CONSOLE open", 1},  {"  console   \"close\"  ", 0},
  };
  for (const Case& c : cases) {
    requests.clear();
    service.Submit(c.line, "console");
    EXPECT_EQ(requests, std::vector<int>{c.expected}) << c.line;
  }
  EXPECT_EQ(quits, 0);
}

TEST_F(ConsoleServiceTest, QuitCallsTheHost) {
  service.Submit("quit", "console");
  EXPECT_EQ(quits, 1);
  service.Submit("console open; quit", "console");
  EXPECT_EQ(quits, 2);
  EXPECT_EQ(requests, std::vector<int>{1});
}

TEST_F(ConsoleServiceTest, WelcomesOnceAndEchoesTypedLines) {
  service.Initialize([] { FAIL() << "a second Initialize installs nothing"; }, {}, {});
  service.Submit("   ", "console");
  service.Submit("no_such_thing 1", "console");
  service.Submit("quit", "console");
  const std::vector<ScrollbackLine> lines = Lines(service);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].severity, Severity::Plain);
  EXPECT_EQ(lines[0].text, "QELVANE console. 'help' lists the commands, Tab completes, Up/Down browse the history.");
  EXPECT_EQ(lines[1].severity, Severity::Echo);
  EXPECT_EQ(lines[1].text, "] no_such_thing 1");
  EXPECT_EQ(lines[2].severity, Severity::Error);
  EXPECT_EQ(lines[2].text, "unknown command or cvar 'no_such_thing' (try 'help', or Tab)");
  EXPECT_EQ(lines[3].text, "] quit");
  EXPECT_EQ(quits, 1);
}

TEST_F(ConsoleServiceTest, OptionsAreShownAndSet) {
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_console_pause", "false"));
  std::string digits = "7";
  kuv::cvar::FlagEntry entry;
  entry.name = "console_test_digits";
  entry.type = kuv::cvar::kTypeString;
  entry.parse = [&](std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    digits = std::string(text);
    return true;
  };
  entry.format = [&] { return digits; };
  ASSERT_TRUE(kuv::cvar::RegisterFlag(std::move(entry)).has_value());

  service.Submit("qel_console_pause true; qel_console_pause; console_test_digits 12 a", "console");
  service.Submit("console_test_digits", "console");
  EXPECT_TRUE(FLAGS_qel_console_pause_storage_());
  const std::vector<ScrollbackLine> lines = Lines(service);
  ASSERT_GE(lines.size(), 5u);
  const std::size_t n = lines.size();
  EXPECT_EQ(lines[n - 5].severity, Severity::Ok);
  EXPECT_EQ(lines[n - 5].text, "qel_console_pause = \"true\"");
  EXPECT_EQ(lines[n - 4].text,
            "qel_console_pause = \"true\"  // Pause the simulation while the console is open (game commands then run "
            "when it closes)");
  EXPECT_EQ(lines[n - 3].severity, Severity::Error);
  EXPECT_EQ(lines[n - 3].text, "console_test_digits: value '12 a' rejected");
  EXPECT_EQ(lines[n - 1].text, "console_test_digits = \"7\"") << "no description, no comment";
  kuv::cvar::UnregisterFlag("console_test_digits");
  kuv::cvar::ResetToDefault("qel_console_pause");
}

TEST(ConsoleService, ScrollbackCopiesOnlyWhatChangedAndKeepsItsLimit) {
  Service service;
  std::vector<ScrollbackLine> lines;
  const std::uint64_t empty = service.CopyScrollback(~0ull, lines, 10);
  service.Print(Severity::Plain, "one");
  const std::uint64_t first = service.CopyScrollback(empty, lines, 10);
  ASSERT_EQ(lines.size(), 1u);
  lines.clear();
  EXPECT_EQ(service.CopyScrollback(first, lines, 10), first);
  EXPECT_TRUE(lines.empty()) << "nothing new, nothing copied";
  for (std::size_t i = 0; i < Service::kScrollbackLimit + 1; ++i) service.Print(Severity::Plain, std::to_string(i));
  service.CopyScrollback(first, lines, Service::kScrollbackLimit + 10);
  ASSERT_EQ(lines.size(), Service::kScrollbackLimit);
  EXPECT_EQ(lines.front().text, "1");
  EXPECT_EQ(lines.back().text, std::to_string(Service::kScrollbackLimit));
}

TEST(ConsoleService, TheOptionIsRegisteredAsSpecified) {
  const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo("qel_console_pause");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->type, kuv::cvar::kTypeBool);
  EXPECT_EQ(entry->category, "QELVANE");
  EXPECT_EQ(entry->description,
            "Pause the simulation while the console is open (game commands then run when it closes)");
  EXPECT_EQ(kuv::cvar::GetFlagByName("qel_console_pause"), "false");
}

TEST(RequestedConsoleVisibility, OpensClosesOrToggles) {
  struct Case {
    int request;
    bool visible;
    bool expected;
  };
  const Case cases[] = {{1, false, true},  {1, true, true},   {0, true, false},
                        {0, false, false}, {-1, false, true}, {-1, true, false}};
  for (const Case& c : cases) EXPECT_EQ(RequestedConsoleVisibility(c.request, c.visible), c.expected);
}

TEST(ConsoleGameHold, HoldsInputAndPausesOnlyAfterPostSetup) {
  struct Case {
    bool post_setup_done;
    bool pause_option;
    bool pauses;
  };
  const Case cases[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
  MenuInputGate& gate = MenuInputGate::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.post_setup_done << c.pause_option);
    GuestPauseRequested = false;
    bool paused = HoldGameForConsole(gate, c.post_setup_done, c.pause_option);
    EXPECT_EQ(paused, c.pauses);
    EXPECT_EQ(GuestPauseRequested.load(), c.pauses);
    EXPECT_EQ(gate.State(), MenuGateState::kHeld);
    EXPECT_NE(gate.FilterPad({}, "off", true) & MenuInputGate::kSuppressed, 0u) << "no pad input while the console is open";

    ReleaseGameAfterConsole(gate, paused);
    EXPECT_FALSE(paused);
    EXPECT_FALSE(GuestPauseRequested.load());
    EXPECT_EQ(gate.State(), MenuGateState::kReleasing);
    EXPECT_NE(gate.FilterPad({.buttons = 0x1000}, "off", true) & MenuInputGate::kSuppressed, 0u)
        << "a pad still held stays blocked";
    EXPECT_EQ(gate.FilterPad({}, "off", true) & MenuInputGate::kSuppressed, 0u);
    EXPECT_TRUE(gate.ShouldSuppressKbm(false)) << "so do held keys";
    EXPECT_FALSE(gate.ShouldSuppressKbm(true));
    EXPECT_EQ(gate.State(), MenuGateState::kOpen);
  }
}

TEST(ConsoleGameHold, AnotherPauseIsLeftAloneWhenTheConsoleDidNotPause) {
  MenuInputGate& gate = MenuInputGate::Instance();
  GuestPauseRequested = true;  // the settings screen paused the game
  bool paused = HoldGameForConsole(gate, true, false);
  ReleaseGameAfterConsole(gate, paused);
  EXPECT_TRUE(GuestPauseRequested.load());
  GuestPauseRequested = false;
  gate.FilterPad({}, "off", true);
  gate.ShouldSuppressKbm(true);
}

}  // namespace
}  // namespace qel::console
