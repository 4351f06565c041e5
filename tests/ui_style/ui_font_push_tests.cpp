/*
 * Checks that pushing a role's font sets both the current font and its size, that a pop brings
 * back the enclosing state, and that nothing is pushed while the fonts are not loaded. StartFrame
 * builds a context with an open window, and the pushes then act on that context's font stack,
 * which the tests read through the internal header. Expected fonts come from the UiFonts global,
 * so a test reads them only after StartFrame(true).
 */
#include "ui_style/ui_font_push.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "ui_style/ui_fonts.h"

namespace qel {
namespace {

// An ImGui context inside a frame and a window, with or without the
// interface fonts.
class UiFontPushTest : public testing::Test {
 protected:
  void StartFrame(bool with_fonts) {
    // UiFonts outlives a test and holds pointers into an atlas, so entries from an earlier context
    // must not remain.
    UiFonts = {};
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800.0f, 600.0f);
    if (with_fonts) LoadInterfaceFonts(*io.Fonts);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // NewFrame needs a built atlas. This call builds it, and adds ImGui's default font when no
    // other was loaded; the pixels themselves are not used.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    ImGui::NewFrame();
    ImGui::Begin("text");
  }
  void TearDown() override {
    if (context_) {
      ImGui::End();
      ImGui::EndFrame();
      ImGui::DestroyContext(context_);
    }
    UiFonts = {};
  }

  ImGuiContext* context_ = nullptr;
};

TEST_F(UiFontPushTest, PushesNothingBeforeTheFontsLoaded) {
  StartFrame(false);
  ImFont* before = ImGui::GetFont();
  bool pushed = true;
  PushUiFont(pushed, UiTextRole::Title, {2.0f, 1.0f});
  EXPECT_FALSE(pushed);
  EXPECT_EQ(ImGui::GetFont(), before);
  EXPECT_EQ(context_->FontStack.Size, 0);
}

TEST_F(UiFontPushTest, PushesTheChosenFontAtTheRoleSize) {
  StartFrame(true);
  struct Case {
    UiTextRole role;
    UiScalePair scale;
    ImFont* font;
    float size;
  };
  // Title at scale 4 is 30 * 4 = 120 units. A pixel ratio of 2 leaves Body at 18 units but moves
  // the choice from body[1] to body[3].
  const Case cases[] = {
      {UiTextRole::Body, {1.0f, 1.0f}, UiFonts.body[1], 18.0f},
      {UiTextRole::Small, {1.0f, 1.0f}, UiFonts.body[1], 15.0f},
      {UiTextRole::Title, {1.0f, 1.0f}, UiFonts.heading[2], 30.0f},
      {UiTextRole::Title, {4.0f, 1.0f}, UiFonts.heading[4], 120.0f},
      {UiTextRole::Body, {1.0f, 2.0f}, UiFonts.body[3], 18.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "role " << static_cast<int>(c.role) << " scale " << c.scale.ui_scale);
    bool pushed = false;
    PushUiFont(pushed, c.role, c.scale);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(ImGui::GetFont(), c.font);
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), c.size);
    EXPECT_FLOAT_EQ(ImGui::CalcTextSize("M").y, c.size);
    // The font itself keeps its size for everyone else.
    EXPECT_EQ(c.font->Scale, 1.0f);
    PopUiFont();
    // With the stack empty, ImGui falls back to the first font in the atlas.
    EXPECT_EQ(ImGui::GetFont(), UiFonts.body[0]);
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 14.0f);
  }
}

TEST_F(UiFontPushTest, PopRestoresAnEnclosingPushAtItsSize) {
  StartFrame(true);
  {
    UiFontScope title(UiTextRole::Title, {1.0f, 1.0f});
    ASSERT_TRUE(title.pushed());
    {
      UiFontScope body(UiTextRole::Body, {1.0f, 1.0f});
      EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 18.0f);
      // The same font nested at another size.
      UiFontScope heading(UiTextRole::Heading, {1.25f, 1.0f});
      EXPECT_EQ(ImGui::GetFont(), UiFonts.heading[2]);
      // Heading is 22 units, and 22 * 1.25 = 27.5.
      EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 27.5f);
    }
    EXPECT_EQ(ImGui::GetFont(), UiFonts.heading[2]);
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 30.0f);
  }
  EXPECT_EQ(context_->FontStack.Size, 0);
  EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 14.0f);
}

TEST_F(UiFontPushTest, APlainPopFontLeavesTheFontsUnscaled) {
  StartFrame(true);
  bool pushed = false;
  PushUiFont(pushed, UiTextRole::Heading, {1.0f, 1.0f});
  ASSERT_TRUE(pushed);
  // Goes past PopUiFont on purpose: a size kept in the shared font's Scale would stay behind here.
  ImGui::PopFont();
  EXPECT_EQ(UiFonts.heading[1]->Scale, 1.0f);
  // A later push and pop still balance.
  PushUiFont(pushed, UiTextRole::Body, {1.0f, 1.0f});
  PopUiFont();
  EXPECT_EQ(context_->FontStack.Size, 0);
  EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 14.0f);
}

}  // namespace
}  // namespace qel
