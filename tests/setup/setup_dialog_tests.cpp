/*
 * Drives the first-run setup dialog without a window or a real file dialog: an ImGuiDrawer draws
 * frames for a 1280 by 720 target, mouse events are fed in by hand, and the answer of the folder
 * picker is sent through the same callback SDL would call. The dialog's effects are recorded in
 * the fixture as accepted folders, quits and opened pickers. Input and answers take effect when
 * frames are drawn, so the tests draw after each of them.
 */
#include "setup/setup_dialog.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kuv/ui/ui_draw_context.h"
#include "kuv/ui/ui_event.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using kuv::ui::AppUIDrawContext;
using kuv::ui::ImGuiDrawer;

constexpr std::uint32_t kExpectedId = 0x51450001;
const AppUIDrawContext kTarget(nullptr, 1280, 720);

void WriteXex(const fs::path& path, std::uint32_t title_id) {
  std::vector<std::uint8_t> bytes(0x50, 0);
  // Stores the value big-endian whatever the host's byte order: 0x51450001 becomes 51 45 00 01.
  const auto put = [&bytes](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  };
  put(0, 0x58455832);
  put(0x14, 1);
  put(0x18, 0x00040006);
  put(0x1C, 0x40);
  // The id fills the last four bytes of the 0x50-byte buffer, 12 bytes past the 0x40 stored at
  // 0x1C. The two have to move together.
  put(0x4C, title_id);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

class SetupDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("qel_setup_dialog_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    auto dialog = std::make_unique<SetupDialog>(
        &drawer_, root_ / "game", [this](const fs::path& folder) { done_.push_back(folder); },
        [this] { ++quits_; }, kExpectedId,
        [this](PickKind kind, std::shared_ptr<PickMailbox>) { opened_.push_back(kind); });
    // Taken before the move, which hands the dialog to the drawer and empties the unique_ptr. The
    // pointer is good only while the drawer keeps the dialog, so nothing uses it once
    // dialog_count() is 0.
    dialog_ = dialog.get();
    drawer_.AddOwnedDialog(std::move(dialog));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // What SDL hands the callback: a ticket holding the mailbox.
  void AnswerFolder(const fs::path& folder) {
    const std::string text = folder.string();
    const char* list[] = {text.c_str(), nullptr};
    SetupDialog::OnFolderPicked(new std::shared_ptr<PickMailbox>(dialog_->flow().mailbox()), list, 0);
  }
  // Draws a frame after the move, the press and the release: ImGui works out hovering per frame,
  // and its buttons by default fire on the release after a press that began on them.
  void Click(float x, float y) {
    kuv::ui::MouseEvent event;
    event.x = static_cast<std::int32_t>(x);
    event.y = static_cast<std::int32_t>(y);
    drawer_.OnMouseMove(event);
    drawer_.Draw(kTarget);
    event.button = 1;
    drawer_.OnMouseDown(event);
    drawer_.Draw(kTarget);
    drawer_.OnMouseUp(event);
    drawer_.Draw(kTarget);
  }
  // Auto-sized: ImGui settles the window's size over its first frames.
  ImGuiWindow* SetupWindow() {
    for (int frame = 0; frame < 3; ++frame) drawer_.Draw(kTarget);
    // FindWindowByName looks in the current context, so the drawer's is made current for the call
    // and the former one put back. The name has to match the dialog's title exactly; otherwise the
    // result is null.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(drawer_.context());
    ImGuiWindow* window = ImGui::FindWindowByName("QELVANE - First-run setup");
    ImGui::SetCurrentContext(previous);
    return window;
  }

  fs::path root_;
  ImGuiDrawer drawer_{nullptr, 64};
  SetupDialog* dialog_ = nullptr;
  std::vector<fs::path> done_;
  int quits_ = 0;
  std::vector<PickKind> opened_;
};

TEST_F(SetupDialogTest, IsCentredAndAcceptsAFolderOfTheTitleOnce) {
  ImGuiWindow* window = SetupWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Size.x, 620.0f);
  // The middle of 1280 is 640, so a window 620 wide starts at x = 330.
  EXPECT_FLOAT_EQ(window->Pos.x + window->Size.x / 2, 640.0f);

  AnswerFolder(root_ / "nothing here");
  drawer_.Draw(kTarget);
  EXPECT_EQ(dialog_->flow().message(), "No default.xex found in that folder.");
  EXPECT_TRUE(done_.empty());

  WriteXex(root_ / "good" / "default.xex", kExpectedId);
  AnswerFolder(root_ / "good");
  // More frames than accepting needs, so a dialog that reported the folder again on a later frame
  // would add a second entry to done_.
  for (int frame = 0; frame < 3; ++frame) drawer_.Draw(kTarget);
  EXPECT_EQ(done_, std::vector<fs::path>{root_ / "good"});
  EXPECT_EQ(drawer_.dialog_count(), 0u);
}

TEST_F(SetupDialogTest, TheButtonsOpenOneFileDialogAndQuitQuits) {
  ImGuiWindow* window = SetupWindow();
  ASSERT_NE(window, nullptr);
  const ImGuiStyle& style = ImGui::GetStyle();
  // Positions are worked out from the style because the window sizes itself. With a font size of
  // 13 and a vertical padding of 3, a button is 19 high. A new row or separator in the dialog
  // changes these sums.
  const float button_height = ImGui::GetFontSize() + style.FramePadding.y * 2;
  const float quit_y = window->Pos.y + window->Size.y - style.WindowPadding.y - button_height / 2;
  const float select_image_y = quit_y - button_height * 2 - style.ItemSpacing.y * 3;
  // Either selection button, twice: only the first press opens a dialog.
  Click(640.0f, select_image_y);
  // The recorded picker never answers, so the first request is still open and this press must add
  // nothing to opened_.
  Click(640.0f, select_image_y);
  EXPECT_EQ(opened_, std::vector<PickKind>{PickKind::kImage});
  EXPECT_EQ(quits_, 0);
  // 70 pixels in from the padding lands inside the quit button at the lower left.
  Click(window->Pos.x + style.WindowPadding.x + 70.0f, quit_y);
  EXPECT_EQ(quits_, 1);
  EXPECT_TRUE(done_.empty());
  EXPECT_EQ(drawer_.dialog_count(), 0u);
}

}  // namespace
}  // namespace qel
