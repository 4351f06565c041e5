/*
 * Drives the console window frame by frame and checks what a user would see: the slide, the scale,
 * the input line, the completion hint and the scrollback. The first tests call the layout and
 * completion helpers directly with tables of values. The others share a fixture in which key
 * events go into an ImGuiDrawer, a drawn frame lets the dialog take them, and the result is read
 * from the dialog or from the Service behind it. Input sent without a following Draw has not been
 * handled yet, so the order of key events and frames is part of what is tested.
 */
#include <gtest/gtest.h>

// GCC 12 at -O3 misreads short string assignments as overlapping copies
// (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <imgui.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_options.h"
#include "console/console_dialog.h"
#include "console/console_service.h"
#include "kuv/cvar.h"
#include "kuv/ui/imgui_drawer.h"
#include "kuv/ui/key_event.h"
#include "kuv/ui/ui_draw_context.h"
#include "kuv/ui/virtual_key.h"

namespace qel::console {
namespace {

using Words = std::vector<std::string>;

const kuv::ui::AppUIDrawContext kTarget(nullptr, 1280, 720);

// ImGui::GetDrawData reads whichever context is current, so the drawer's context is made current
// for the read and the earlier one put back. Before a first rendered frame there is no draw data,
// which counts as 0 vertices.
int LastFrameVertices(kuv::ui::ImGuiDrawer& drawer) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(drawer.context());
  const ImDrawData* data = ImGui::GetDrawData();
  const int vertices = data ? data->TotalVtxCount : 0;
  ImGui::SetCurrentContext(previous);
  return vertices;
}

TEST(ConsoleDialog, TheSlideMovesAtMostSevenPerSecondAndPointSevenAFrame) {
  struct Case {
    float slide;
    bool open;
    float dt;
    float expected;
  };
  // At 7 per second a frame of 0.05 s moves 0.35, so 1.0 closes to 0.65. A frame of 0.5 s would
  // move 3.5 and is cut to 0.7. The result stays within 0 and 1: 0.9 + 0.35 ends at 1.0. A
  // negative time step moves nothing.
  const Case cases[] = {
      {0.0f, true, 0.5f, 0.7f},   {0.0f, true, 0.05f, 0.35f}, {0.5f, true, -1.0f, 0.5f}, {0.9f, true, 0.05f, 1.0f},
      {1.0f, false, 0.05f, 0.65f}, {0.2f, false, 0.5f, 0.0f}, {1.0f, true, 0.5f, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(ConsoleDialog::AdvanceSlide(c.slide, c.open, c.dt), c.expected)
        << c.slide << " " << c.open << " " << c.dt;
  }
}

// The description column stands where the widest usage ends, measured: in
// a proportional font spaces cannot line it up ("m" is wider than "i").
TEST(ConsoleDialog, TheSecondColumnStartsPastTheWidestFirstColumnMeasured) {
  // A small proportional font: "m" is 10 wide, a space 3, anything else 4. That gives "  mmmm" 2 x
  // 3 + 4 x 10 = 46.
  const auto width = [](std::string_view text) {
    float sum = 0.0f;
    for (const char c : text) sum += c == 'm' ? 10.0f : c == ' ' ? 3.0f : 4.0f;
    return sum;
  };
  // The last value of a line is the length of its first column in characters, trailing spaces
  // included: both usages take 9. A 0 marks a line without columns.
  const std::vector<ScrollbackLine> lines = {
      {Severity::Plain, "Commands:", 0},
      {Severity::Plain, "  mmmm   first", 9},
      {Severity::Plain, "  iiiiii second", 9},
      {Severity::Error, "an error line wider than any usage", 0},
  };
  // "  mmmm" is 46 wide and "  iiiiii" 30: both descriptions at 46 + 6.
  EXPECT_FLOAT_EQ(ConsoleDialog::SecondColumnX(lines, width), 52.0f);
  EXPECT_EQ(ConsoleDialog::FirstColumn(lines[2]), "  iiiiii");
  // Padded with spaces the two would start at 55 and 33.
  EXPECT_NE(width(lines[1].text.substr(0, 9)), width(lines[2].text.substr(0, 9)));
  // Lines without columns add nothing to the measurement, however wide they are, so the long error
  // line still leaves the result at 0.
  EXPECT_FLOAT_EQ(ConsoleDialog::SecondColumnX({lines[0], lines[3]}, width), 0.0f);
}

// The first argument is the offset in the line where the completed word begins: in "echo a; se"
// the "se" starts at 8. Text before that offset has to survive the completion.
Completion Candidates(std::uint64_t from, std::string prefix, Words candidates, std::string common) {
  return {from, std::move(prefix), std::move(candidates), std::move(common)};
}

TEST(ConsoleDialog, CompletionReplacesTheWordAndHintsTheRest) {
  struct Case {
    const char* line;
    Completion completion;
    const char* completed;
    const char* hint;
  };
  // One candidate more than the hint lists: 60 names are written out and the last part gives the
  // total, 61.
  Words many;
  for (int i = 0; i < 61; ++i) many.push_back("c" + std::to_string(i));
  std::string many_hint;
  for (int i = 0; i < 60; ++i) many_hint += "c" + std::to_string(i) + "   ";
  many_hint += "... (61)";
  // A single candidate replaces the word and gets a trailing space, with quotes when it contains a
  // space itself. Several candidates that share no more than what was typed leave the line as it
  // is and fill the hint. The last row points into many_hint, which therefore has to outlive this
  // table.
  const Case cases[] = {
      {"ec", Candidates(0, "ec", {"echo"}, "echo"), "echo ", ""},
      {"echo a; se", Candidates(8, "se", {"sea", "SEcret", "set"}, "se"), "echo a; se", "sea   SEcret   set   "},
      {"say he", Candidates(4, "he", {"hello world"}, "hello world"), "say \"hello world\" ", ""},
      {"x", Candidates(0, "x", {}, ""), "x", ""},
      {"c", Candidates(0, "c", many, "c"), "c", many_hint.c_str()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyCompletion(c.line, c.completion), c.completed) << c.line;
    EXPECT_EQ(CompletionHint(c.completion), c.hint) << c.line;
  }
}

class ConsoleWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostCallbacks callbacks;
    // Records what the service asks of the host instead of acting on it, so a "console close"
    // leaves the dialog open and a test can go on typing.
    callbacks.console_state = [this](int v) { requests.push_back(v); };
    service.Initialize(std::move(callbacks));
  }

  // Frames until the slide settles, at most about a second.
  void Settle(const kuv::ui::AppUIDrawContext& target = kTarget) {
    // The exact float comparison works because the slide is clamped to 0 or 1 at its ends. The
    // sleep lets real time pass between frames, and the last Draw shows one more frame at the
    // final position.
    const float goal = dialog.open() ? 1.0f : 0.0f;
    for (int i = 0; i < 400 && dialog.slide() != goal; ++i) {
      drawer.Draw(target);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    drawer.Draw(target);
  }
  // Sends characters without drawing, so they wait for the caller's next frame. The cast keeps a
  // char above 127 from becoming a negative key code.
  void Queue(const std::string& text) {
    for (const char c : text) {
      kuv::ui::KeyEvent e;
      e.virtual_key = static_cast<unsigned char>(c);
      drawer.OnKeyChar(e);
    }
  }
  void Type(const std::string& text) {
    Queue(text);
    drawer.Draw(kTarget);
  }
  // Press and release each get a frame of their own, so the dialog sees the key down in one frame
  // and up in a later one.
  void Press(int key, bool ctrl = false) {
    kuv::ui::KeyEvent e;
    e.virtual_key = key;
    e.ctrl = ctrl;
    drawer.OnKeyDown(e);
    drawer.Draw(kTarget);
    drawer.OnKeyUp(e);
    drawer.Draw(kTarget);
  }
  Words Texts() {
    std::vector<ScrollbackLine> lines;
    service.CopyScrollback(~0ull, lines, Service::kScrollbackLimit);
    Words texts;
    for (ScrollbackLine& line : lines) texts.push_back(std::move(line.text));
    return texts;
  }

  // The order of these members matters: the dialog holds the drawer's address, the service and
  // callbacks into changes and pixels. Declared last, it is constructed after them and destroyed
  // before them.
  Service service;
  std::vector<int> requests;
  std::vector<bool> changes;
  float pixels = 720.0f;
  kuv::ui::ImGuiDrawer drawer{nullptr, 64};
  ConsoleDialog dialog{&drawer, [this](bool v) { changes.push_back(v); }, [this] { return pixels; }, service};
};

TEST_F(ConsoleWindowTest, OpeningCallsBackOncePerChangeAndSlidesIn) {
  // Closing a closed window and opening an open one are no changes, so these three calls report
  // one.
  dialog.SetOpen(false);
  dialog.SetOpen(true);
  dialog.SetOpen(true);
  EXPECT_EQ(changes, std::vector<bool>{true});
  drawer.Draw(kTarget);
  EXPECT_GT(dialog.slide(), 0.0f);
  EXPECT_LT(dialog.slide(), 1.0f) << "the first frame moves it part of the way";
  EXPECT_GT(LastFrameVertices(drawer), 0);
  Settle();
  EXPECT_EQ(dialog.slide(), 1.0f);
  // No frame is drawn between these two calls, yet both are reported: the callback belongs to
  // SetOpen and does not wait for the slide.
  dialog.SetOpen(false);
  dialog.SetOpen(true);
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
  dialog.SetOpen(false);
  Settle();
  EXPECT_EQ(dialog.slide(), 0.0f);
  EXPECT_EQ(LastFrameVertices(drawer), 0) << "slid out: nothing drawn";
}

TEST_F(ConsoleWindowTest, TheScaleFollowsTheWindowAndTheMenuSize) {
  struct Case {
    float pixels;
    int width;
    int height;
    double menu;
    float scale;
  };
  // The window reads the option's typed value; 3 acts as 2.
  const Case cases[] = {{2160, 3840, 2160, 3.0, 4.0f}, {600, 1066, 600, 1.0, 0.75f}};
  dialog.SetOpen(true);
  for (const Case& c : cases) {
    // Writes the option's storage directly. It is shared by the whole process, hence the reset to
    // the default after the loop.
    FLAGS_qel_menu_scale_storage_() = c.menu;
    pixels = c.pixels;
    drawer.Draw(kuv::ui::AppUIDrawContext(nullptr, c.width, c.height));
    EXPECT_FLOAT_EQ(dialog.ui_scale(), c.scale) << c.pixels;
  }
  kuv::cvar::ResetToDefault("qel_menu_scale");
}

TEST_F(ConsoleWindowTest, TypedLinesTabHistoryAndClear) {
  dialog.SetOpen(true);
  Settle();
  // The toggle key's characters never reach the line.
  Type("console` close~");
  Press(kuv::ui::vk::kReturn);
  EXPECT_EQ(requests, std::vector<int>{0});
  EXPECT_EQ(Texts().back(), "] console close");
  EXPECT_STREQ(dialog.input(), "");

  Type("cheat");
  Press(kuv::ui::vk::kTab);
  EXPECT_STREQ(dialog.input(), "cheats ") << "one candidate: completed with a space";
  EXPECT_TRUE(dialog.hint().empty());
  Press(kuv::ui::vk::kReturn);
  EXPECT_EQ(Texts().back(), "no cheats used this run");

  // Three commands start with "c" and have nothing longer in common, so Tab keeps the line and
  // lists them.
  Type("c");
  Press(kuv::ui::vk::kTab);
  EXPECT_STREQ(dialog.input(), "c");
  EXPECT_NE(dialog.hint().find("cheats   clear   console   "), std::string::npos) << dialog.hint();
  Type("l");
  EXPECT_TRUE(dialog.hint().empty()) << "an edit drops the hint";

  // Up, Up, Down, Down: back to an empty line.
  Press(kuv::ui::vk::kUp);
  // The line was submitted as "cheats " with the completion's space; history gives it back without
  // it. The unfinished "cl" is replaced and does not return when Down passes the newest entry.
  EXPECT_STREQ(dialog.input(), "cheats");
  Press(kuv::ui::vk::kUp);
  EXPECT_STREQ(dialog.input(), "console close");
  Press(kuv::ui::vk::kDown);
  EXPECT_STREQ(dialog.input(), "cheats");
  Press(kuv::ui::vk::kDown);
  EXPECT_STREQ(dialog.input(), "");

  kuv::ui::KeyEvent ctrl;
  ctrl.virtual_key = kuv::ui::vk::kControl;
  drawer.OnKeyDown(ctrl);
  Press('L', true);
  drawer.OnKeyUp(ctrl);
  drawer.Draw(kTarget);
  EXPECT_TRUE(Texts().empty()) << "Ctrl+L clears the scrollback";
}

// Keys as a fast typist sends them: each line's characters come before the
// previous Enter is up, in the frame right after the one that took Enter;
// the first line comes in the frame that opens the window.
TEST_F(ConsoleWindowTest, LinesTypedRightAfterEnterOrOpeningArriveWhole) {
  dialog.SetOpen(true);
  Queue("pos");
  kuv::ui::KeyEvent enter;
  enter.virtual_key = kuv::ui::vk::kReturn;
  // Each pass submits the line queued before it: the first Enter sends "pos" and then queues
  // "spawn ant 3", the fourth sends "echo x" and queues nothing. A character lost or put on the
  // wrong side of an Enter would change the echoes below.
  for (const std::string line : {"spawn ant 3", "runners", "echo x", ""}) {
    drawer.OnKeyDown(enter);
    drawer.Draw(kTarget);
    Queue(line);
    drawer.OnKeyUp(enter);
    drawer.Draw(kTarget);
  }
  for (int i = 0; i < 4; ++i) drawer.Draw(kTarget);
  Words echoes;
  // Submitted lines are echoed with "] " in front, which separates them from the output of the
  // commands.
  for (const std::string& text : Texts()) {
    if (text.starts_with("] ")) echoes.push_back(text);
  }
  EXPECT_EQ(echoes, (Words{"] pos", "] spawn ant 3", "] runners", "] echo x"}));
  EXPECT_STREQ(dialog.input(), "") << "the submitted line leaves the field";
  Type("ab");
  EXPECT_STREQ(dialog.input(), "ab");
}

// As the system sends typing: each key's press, its character and its
// release. 400 of them between two frames at a low frame rate all reach the
// line within two frames; a Backspace among them still edits it.
TEST_F(ConsoleWindowTest, KeysTypedBetweenFramesReachTheLineTogether) {
  dialog.SetOpen(true);
  Settle();
  std::string typed;
  kuv::ui::KeyEvent e;
  for (int i = 0; i < 400; ++i) {
    // Every ninth character is a space, so the text has word breaks as well as letters. The 400
    // characters stay below the 1,023 the field can hold.
    const char c = i % 9 == 8 ? ' ' : static_cast<char>('a' + i % 26);
    typed += c;
    e.virtual_key = c == ' ' ? kuv::ui::vk::kSpace : 'A' + i % 26;
    drawer.OnKeyDown(e);
    kuv::ui::KeyEvent character;
    character.virtual_key = static_cast<unsigned char>(c);
    drawer.OnKeyChar(character);
    drawer.OnKeyUp(e);
  }
  drawer.Draw(kTarget);
  drawer.Draw(kTarget);
  EXPECT_EQ(dialog.input(), typed);

  e.virtual_key = kuv::ui::vk::kBackspace;
  drawer.OnKeyDown(e);
  drawer.Draw(kTarget);
  drawer.OnKeyUp(e);
  drawer.Draw(kTarget);
  typed.pop_back();
  EXPECT_EQ(dialog.input(), typed);
}

TEST_F(ConsoleWindowTest, WaitingInputIsBoundedAndSkipsTheToggle) {
  dialog.SetOpen(true);
  // More than the line holds, in the first frame: the field keeps 1,023.
  kuv::ui::KeyEvent e;
  for (int i = 0; i < 70'000; ++i) {
    e.virtual_key = i % 100 == 0 ? '`' : 'a' + i % 26;
    drawer.OnKeyChar(e);
  }
  drawer.Draw(kTarget);
  drawer.Draw(kTarget);
  const std::string text = dialog.input();
  // kInputBytes counts the terminating zero as well, so the longest text is one shorter.
  EXPECT_EQ(text.size(), ConsoleDialog::kInputBytes - 1);
  EXPECT_EQ(text.find('`'), std::string::npos);
}

TEST(ConsoleDialogPointer, DestructionClearsTheProgramPointer) {
  kuv::ui::ImGuiDrawer drawer(nullptr, 64);
  auto dialog = std::make_unique<ConsoleDialog>(&drawer, nullptr, nullptr);
  SetProgramConsoleDialog(dialog.get());
  // The dialog is destroyed while it is still registered. Its destructor has to clear the pointer,
  // or ProgramConsoleDialog would hand out a freed object.
  dialog.reset();
  EXPECT_EQ(ProgramConsoleDialog(), nullptr);
}

}  // namespace
}  // namespace qel::console
