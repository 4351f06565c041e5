/*
 * Exercises the desktop layer from SDL events up to the dialogs, then gamepad input and audio.
 * Window tests push synthetic SDL events, pump the context and read what a listener logged.
 * Drawing tests need no graphics device: ImGuiDrawer runs the dialogs and hands their geometry to
 * a recording back end, which checks the order of calls and counts passes, draws and textures.
 * Dialogs work on a drawer that has to outlive them, and the option tests change process-wide
 * settings or files in the temporary folder, which they put back or remove.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <spdlog/logger.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <iterator>
#include <string>
#include <vector>

#include "kuv/audio/sdl/sdl_audio_system.h"
#include "kuv/cvar.h"
#include "kuv/input/default_input_system.h"
#include "kuv/input/xinput_input_driver.h"
#include "kuv/log_capture_sink.h"
#include "kuv/ui/achievement_dialogs.h"
#include "kuv/ui/binds.h"
#include "kuv/ui/console_dialog.h"
#include "kuv/ui/debug_overlay_dialog.h"
#include "kuv/ui/imgui_drawer.h"
#include "kuv/ui/immediate_drawer.h"
#include "kuv/ui/sdl_windowed_app_context.h"
#include "kuv/ui/settings_dialog.h"
#include "kuv/ui/virtual_key.h"
#include "kuv/ui/window.h"
#include "sdl_key_map.h"
#include "test_support/imgui_frames.h"

namespace kuv::ui {
namespace {

TEST(SdlKeyMap, KeysBecomeVirtualKeys) {
  struct Case {
    SDL_Keycode key;
    SDL_Scancode scancode;
    int expected;
  };
  // Left and right modifiers give the same virtual key, keypad Enter becomes plain Return, and a
  // key without a counterpart gives 0.
  const Case cases[] = {
      {SDLK_A, SDL_SCANCODE_A, 'A'},
      {SDLK_Z, SDL_SCANCODE_Z, 'Z'},
      {SDLK_0, SDL_SCANCODE_0, '0'},
      {SDLK_9, SDL_SCANCODE_9, '9'},
      {SDLK_F1, SDL_SCANCODE_F1, vk::F(1)},
      {SDLK_F12, SDL_SCANCODE_F12, vk::F(12)},
      {SDLK_F13, SDL_SCANCODE_F13, vk::F(13)},
      {SDLK_F24, SDL_SCANCODE_F24, vk::F(24)},
      {SDLK_GRAVE, SDL_SCANCODE_GRAVE, vk::kBacktick},
      {SDLK_RETURN, SDL_SCANCODE_RETURN, vk::kReturn},
      {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, vk::kReturn},
      {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, vk::kEscape},
      {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, vk::kBackspace},
      {SDLK_TAB, SDL_SCANCODE_TAB, vk::kTab},
      {SDLK_SPACE, SDL_SCANCODE_SPACE, vk::kSpace},
      {SDLK_UP, SDL_SCANCODE_UP, vk::kUp},
      {SDLK_RIGHT, SDL_SCANCODE_RIGHT, vk::kRight},
      {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, vk::kShift},
      {SDLK_RCTRL, SDL_SCANCODE_RCTRL, vk::kControl},
      {SDLK_RALT, SDL_SCANCODE_RALT, vk::kAlt},
      {SDLK_KP_7, SDL_SCANCODE_KP_7, vk::kNumpad0 + 7},
      // A Cyrillic layout: the key in A's place still binds as A.
      {0x0444, SDL_SCANCODE_A, 'A'},
      {SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN, 0},
      {SDLK_MUTE, SDL_SCANCODE_MUTE, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SdlKeyToVirtualKey(c.key, c.scancode), c.expected) << c.key;
}

// Stores what a window reports so that tests can check it after pumping events. It closes on
// request unless allow_close is cleared.
struct WindowLog final : WindowListener, WindowInputListener {
  int closing = 0;
  int close_requests = 0;
  bool allow_close = true;
  std::vector<KeyEvent> keys_down;
  std::vector<int> chars;
  std::vector<MouseEvent> buttons;
  // The return value decides: false keeps the window open, and OnClosing is then not called.
  bool OnCloseRequested(UIEvent&) override {
    ++close_requests;
    return allow_close;
  }
  void OnClosing(UIEvent& e) override {
    ++closing;
    // The native handle must still exist here, so that listeners can release what depends on it;
    // it is null once the window has closed.
    EXPECT_NE(e.window->native_handle(), nullptr);
  }
  void OnKeyDown(KeyEvent& e) override {
    // Binds run before the copy is stored, so the logged event shows whether a bind handled it.
    ProcessKeyEvent(e);
    keys_down.push_back(e);
  }
  // For character events, virtual_key carries the character code and not a key.
  void OnKeyChar(KeyEvent& e) override { chars.push_back(e.virtual_key); }
  void OnMouseDown(MouseEvent& e) override { buttons.push_back(e); }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = std::make_unique<SDLWindowedAppContext>();
    ASSERT_TRUE(context_->Initialize()) << SDL_GetError();
  }
  void TearDown() override {
    // The window goes before the context it was created on, and while log_, its registered
    // listener, is still alive.
    window_.reset();
    context_.reset();
  }

  Window& OpenWindow() {
    window_ = Window::Create(*context_, "kuv test", 640, 480);
    EXPECT_NE(window_, nullptr);
    // Listeners are added before Open, so nothing reported during opening is lost.
    window_->AddListener(&log_);
    window_->AddInputListener(&log_, 0);
    EXPECT_TRUE(window_->Open()) << SDL_GetError();
    return *window_;
  }

  // SDL copies the event into its queue, and pumping delivers it at once, so the log can be
  // checked right after this returns.
  void Push(SDL_Event event) {
    ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError();
    context_->PumpEvents();
  }

  std::unique_ptr<SDLWindowedAppContext> context_;
  std::unique_ptr<Window> window_;
  WindowLog log_;
};

// Gives 0, which is no valid SDL window id, unless exactly one window exists. The array from
// SDL_GetWindows belongs to the caller and is freed here; the windows in it do not.
SDL_WindowID OnlyWindowId() {
  int count = 0;
  SDL_Window** windows = SDL_GetWindows(&count);
  const SDL_WindowID id = count == 1 ? SDL_GetWindowID(windows[0]) : 0;
  SDL_free(windows);
  return id;
}

TEST_F(WindowTest, OpensWithHandleAndSizeAndClosesOnRequest) {
  Window& window = OpenWindow();
  EXPECT_TRUE(window.IsOpen());
  EXPECT_NE(window.native_handle(), nullptr);
  EXPECT_EQ(window.GetClientPixelWidth(), 640u);
  EXPECT_EQ(window.GetClientPixelHeight(), 480u);
  EXPECT_GT(window.GetDpi(), 0u);
  EXPECT_EQ(window.GetBaseDpi(), 96u);
  window.SetTitle("kuv test, renamed");
  EXPECT_STREQ(SDL_GetWindowTitle(SDL_GetWindowFromID(OnlyWindowId())), "kuv test, renamed");
  window.SetCursorVisibility(CursorVisibility::kHidden);
  EXPECT_EQ(window.GetCursorVisibility(), CursorVisibility::kHidden);

  log_.allow_close = false;
  // The first request is refused by the listener, so the window stays open and OnClosing does not
  // run.
  window.RequestClose();
  EXPECT_TRUE(window.IsOpen());
  EXPECT_EQ(log_.closing, 0);

  log_.allow_close = true;
  window.RequestClose();
  // Counts the refused request and the accepted one.
  EXPECT_EQ(log_.close_requests, 2);
  EXPECT_EQ(log_.closing, 1);
  EXPECT_FALSE(window.IsOpen());
  EXPECT_EQ(window.native_handle(), nullptr);
  EXPECT_EQ(window.GetClientPixelHeight(), 0u);
  // On a closed window a further request must not report closing a second time.
  window.RequestClose();
  EXPECT_EQ(log_.closing, 1);
}

TEST_F(WindowTest, SystemCloseReachesTheListeners) {
  OpenWindow();
  SDL_Event event{};
  event.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
  // The event is routed by window id, so it has to carry the id of the window just opened.
  event.window.windowID = OnlyWindowId();
  Push(event);
  EXPECT_EQ(log_.closing, 1);
  EXPECT_FALSE(window_->IsOpen());
}

TEST_F(WindowTest, SdlInputArrivesAsWindowsEvents) {
  OpenWindow();
  int fired = 0;
  // F3 has a bind and must come back marked as handled, while Ctrl+A only has to carry its
  // modifier.
  RegisterBind("test_bind_window", "F3", "", [&] { ++fired; });
  const SDL_WindowID id = OnlyWindowId();

  SDL_Event key{};
  key.type = SDL_EVENT_KEY_DOWN;
  key.key.windowID = id;
  key.key.key = SDLK_F3;
  key.key.scancode = SDL_SCANCODE_F3;
  key.key.down = true;
  Push(key);
  key.key.key = SDLK_A;
  key.key.scancode = SDL_SCANCODE_A;
  key.key.mod = SDL_KMOD_LCTRL;
  Push(key);
  // Another window's key is not ours.
  key.key.windowID = id + 100;
  Push(key);

  // Three key events were pushed, but the one with a foreign window id is dropped.
  ASSERT_EQ(log_.keys_down.size(), 2u);
  EXPECT_EQ(log_.keys_down[0].virtual_key, vk::F(3));
  EXPECT_TRUE(log_.keys_down[0].handled);
  EXPECT_EQ(log_.keys_down[1].virtual_key, 'A');
  EXPECT_TRUE(log_.keys_down[1].ctrl);
  EXPECT_FALSE(log_.keys_down[1].shift);
  EXPECT_EQ(fired, 1);
  UnregisterBind("test_bind_window");

  SDL_Event text{};
  text.type = SDL_EVENT_TEXT_INPUT;
  text.text.windowID = id;
  text.text.text = "a\xC3\xA9";  // "aé"
  Push(text);
  // One text event becomes one call per character, decoded from UTF-8: C3 A9 gives 3 * 64 + 0x29 =
  // 0xE9.
  EXPECT_EQ(log_.chars, (std::vector<int>{'a', 0xE9}));

  SDL_Event button{};
  button.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  button.button.windowID = id;
  button.button.button = SDL_BUTTON_RIGHT;
  button.button.down = true;
  button.button.x = 12.0f;
  button.button.y = 34.0f;
  Push(button);
  ASSERT_EQ(log_.buttons.size(), 1u);
  // SDL numbers the right button 3, whereas the window's events use 2.
  EXPECT_EQ(log_.buttons[0].button, 2);
  EXPECT_EQ(log_.buttons[0].x, 12);
  EXPECT_EQ(log_.buttons[0].y, 34);
}

TEST(WindowCreate, NeedsAnInitialisedSdlContext) {
  // Initialize is left out on purpose; Create then has to return null.
  SDLWindowedAppContext context;
  EXPECT_EQ(Window::Create(context, "never", 640, 480), nullptr);
}

// Records a UI pass the way a graphics back end would receive it.
class RecordingDrawer final : public ImmediateDrawer {
 public:
  // Counts itself in the drawer's live_textures through a reference, so that tests can see when
  // textures are released.
  class Texture final : public ImmediateTexture {
   public:
    Texture(std::uint32_t width, std::uint32_t height, int& live) : ImmediateTexture(width, height), live_(live) {
      ++live_;
    }
    ~Texture() override { --live_; }

   private:
    int& live_;
  };

  std::unique_ptr<ImmediateTexture> CreateTexture(std::uint32_t width, std::uint32_t height, ImmediateTextureFilter,
                                                  bool, const std::uint8_t* pixels) override {
    EXPECT_NE(pixels, nullptr);
    auto texture = std::make_unique<Texture>(width, height, live_textures);
    // Kept only to compare addresses. Entries stay after a texture is destroyed, so the pointers
    // must not be followed.
    textures.insert(texture.get());
    return texture;
  }
  void Begin(UIDrawContext& context, float width, float height) override {
    // A context that is already set would mean a pass begun inside another. The check has to come
    // before the base call, which sets it.
    EXPECT_EQ(draw_context(), nullptr);
    ++passes;
    ImmediateDrawer::Begin(context, width, height);
  }
  void BeginBatch(const ImmediateDrawBatch& batch) override {
    EXPECT_NE(draw_context(), nullptr);
    // Batches must not nest; EndBatch clears the flag again.
    EXPECT_FALSE(in_batch_);
    in_batch_ = true;
    vertices += batch.vertex_count;
    // Kept so that Draw can check its index range against the current batch.
    batch_indices_ = batch.index_count;
  }
  void Draw(const ImmediateDraw& draw) override {
    EXPECT_TRUE(in_batch_);
    EXPECT_LE(draw.index_offset + draw.count, batch_indices_);
    // A null texture is allowed and means an untextured draw.
    if (draw.texture) {
      EXPECT_TRUE(textures.count(draw.texture)) << "a texture this drawer did not make";
    }
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Counts a draw only if ScissorToRenderTarget accepts its clip rectangle, so draws can be
    // lower than the number of Draw calls.
    if (ScissorToRenderTarget(draw, left, top, width, height)) ++draws;
  }
  void EndBatch() override {
    EXPECT_TRUE(in_batch_);
    in_batch_ = false;
  }
  void End() override {
    EXPECT_FALSE(in_batch_);
    ++ends;
    ImmediateDrawer::End();
  }

  int live_textures = 0;
  std::set<const ImmediateTexture*> textures;
  int passes = 0;
  int ends = 0;
  int vertices = 0;
  int draws = 0;

 private:
  bool in_batch_ = false;
  int batch_indices_ = 0;
};

// A plain window that counts its frames and closes itself after a few.
class CountingDialog final : public ImGuiDialog {
 public:
  CountingDialog(ImGuiDrawer* drawer, int close_after) : ImGuiDialog(drawer), close_after_(close_after) {}
  int shows = 0;
  int draws = 0;
  int closes = 0;

 protected:
  void OnShow() override { ++shows; }
  void OnClose() override { ++closes; }
  void OnDraw(ImGuiIO& io) override {
    EXPECT_GT(io.DisplaySize.x, 0.0f);
    ++draws;
    // The fixed rectangle from (0, 0) to (200, 200) is what the pointer test relies on to know
    // which points are inside.
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(200.0f, 200.0f));
    ImGui::Begin("Counting");
    ImGui::Text("frame %d", draws);
    ImGui::End();
    // Closes from within its own draw, so the drawer has to cope with its dialogs changing during
    // a frame.
    if (draws == close_after_) Close();
  }

 private:
  int close_after_;
};

const AppUIDrawContext kTarget(nullptr, 640, 480);

TEST(ImGuiDrawer, DrawsDialogsUntilTheyClose) {
  ImGuiDrawer drawer(nullptr, 64);
  CountingDialog dialog(&drawer, 3);
  // Constructing a dialog on a drawer is enough for it to be drawn, as other tests here rely on,
  // so adding it again must leave the count at 1.
  drawer.AddDialog(&dialog);
  EXPECT_EQ(drawer.dialog_count(), 1u);
  // Six frames are run but the dialog closes in its third, so the last three must not draw it.
  for (int frame = 0; frame < 6; ++frame) drawer.Draw(kTarget);
  EXPECT_EQ(dialog.shows, 1);
  EXPECT_EQ(dialog.draws, 3);
  EXPECT_EQ(dialog.closes, 1);
  EXPECT_FALSE(dialog.is_open());
  EXPECT_EQ(drawer.dialog_count(), 0u);

  // A zero-sized target draws nothing.
  CountingDialog other(&drawer, 100);
  // One zero dimension is enough to skip the frame, even though a dialog is waiting.
  drawer.Draw(AppUIDrawContext(nullptr, 0, 480));
  EXPECT_EQ(other.draws, 0);
}

TEST(ImGuiDrawer, HandsGeometryToTheImmediateDrawer) {
  int font_callbacks = 0;
  int style_callbacks = 0;
  ImGuiDrawer drawer(
      nullptr, 64, [&](ImFontAtlas&) { ++font_callbacks; },
      [&](ImGuiStyle& style, UIStyle& ui_style) {
        ++style_callbacks;
        style.WindowRounding = 0.0f;
        ui_style.scale = 1.5f;
      });
  // Both callbacks have already run once, inside the constructor.
  EXPECT_EQ(font_callbacks, 1);
  EXPECT_EQ(style_callbacks, 1);
  EXPECT_EQ(drawer.ui_style().scale, 1.5f);

  RecordingDrawer immediate;
  drawer.SetImmediateDrawer(&immediate);
  // One texture is created as soon as the back end is set, before any frame is drawn.
  EXPECT_EQ(immediate.live_textures, 1);
  drawer.Draw(kTarget);
  EXPECT_EQ(immediate.passes, 0) << "no dialog, no geometry";

  auto owned = std::make_unique<CountingDialog>(&drawer, 2);
  // Ownership moves to the drawer below, so this pointer is valid only until the dialog closes in
  // its second draw.
  CountingDialog* counting = owned.get();
  drawer.AddOwnedDialog(std::move(owned));
  drawer.Draw(kTarget);
  EXPECT_EQ(counting->draws, 1);
  EXPECT_EQ(immediate.passes, 1);
  EXPECT_EQ(immediate.ends, 1);
  EXPECT_GT(immediate.vertices, 0);
  EXPECT_GT(immediate.draws, 0);
  drawer.Draw(kTarget);  // closes, and the drawer deletes it
  EXPECT_EQ(drawer.dialog_count(), 0u);

  drawer.SetImmediateDrawer(nullptr);
  // Detaching the back end has to release the texture made when it was set.
  EXPECT_EQ(immediate.live_textures, 0);
}

TEST(ImGuiDrawer, PointerOverADialogIsCaptured) {
  ImGuiDrawer drawer(nullptr, 64);
  CountingDialog dialog(&drawer, 1000);
  struct Case {
    std::int32_t x, y;
    bool captured;
  };
  // The dialog covers 0 to 200 on both axes, so (199, 10) is just inside and (500, 400) is well
  // outside.
  const Case cases[] = {{50, 60, true}, {500, 400, false}, {199, 10, true}};
  for (const Case& c : cases) {
    MouseEvent move;
    move.x = c.x;
    move.y = c.y;
    drawer.OnMouseMove(move);
    // ImGui decides on capture at the start of a frame from the windows it already knows, so the
    // first draw lays out the dialog and the second sees the pointer over it.
    drawer.Draw(kTarget);
    drawer.Draw(kTarget);
    EXPECT_EQ(drawer.want_capture_mouse(), c.captured) << c.x << "," << c.y;
    // Capture is only reported through the drawer; the event itself is left for other listeners.
    EXPECT_FALSE(move.handled);
  }
}

TEST(ImGuiDrawer, RuntimeDialogsDraw) {
  auto sink = std::make_shared<LogCaptureSink>();
  spdlog::logger logger("ui-test", sink);
  // Logged before the console dialog exists, so it has to show lines the sink already holds.
  logger.info("first line");
  logger.warn("second line");
  const std::filesystem::path config = std::filesystem::temp_directory_path() / "kuv_ui_tests_settings.toml";

  struct Case {
    const char* name;
    // Builds the dialog for a case once its drawer exists. The cases pass null for optional parts,
    // such as the statistics source, which the dialogs must accept.
    std::function<std::unique_ptr<ImGuiDialog>(ImGuiDrawer*, ImmediateDrawer*)> make;
  };
  const Case cases[] = {
      {"debug overlay",
       [](ImGuiDrawer* drawer, ImmediateDrawer*) {
         return std::make_unique<DebugOverlayDialog>(drawer, [] { return FrameStats{60.0, 16.6, 5.0, 4.0, 120}; });
       }},
      {"debug overlay without statistics",
       [](ImGuiDrawer* drawer, ImmediateDrawer*) { return std::make_unique<DebugOverlayDialog>(drawer, nullptr); }},
      {"console", [&](ImGuiDrawer* drawer, ImmediateDrawer*) { return std::make_unique<ConsoleDialog>(drawer, sink); }},
      {"settings",
       [&](ImGuiDrawer* drawer, ImmediateDrawer*) { return std::make_unique<SettingsDialog>(drawer, config); }},
      {"achievements",
       [](ImGuiDrawer* drawer, ImmediateDrawer* immediate) {
         return std::make_unique<AchievementsOverlayDialog>(drawer, immediate, nullptr, nullptr);
       }},
      {"toast",
       [](ImGuiDrawer* drawer, ImmediateDrawer* immediate) {
         auto toast = std::make_unique<AchievementToastDialog>(drawer, immediate, nullptr);
         // A toast with nothing queued draws nothing, which would fail the draw count below.
         toast->ShowAchievement("First steps", "Started the game");
         return toast;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImGuiDrawer drawer(nullptr, 64);
    RecordingDrawer immediate;
    drawer.SetImmediateDrawer(&immediate);
    auto dialog = c.make(&drawer, &immediate);
    // Windows that size themselves to their contents stay hidden in their first frame.
    for (int frame = 0; frame < 3; ++frame) drawer.Draw(kTarget);
    // Three frames give at least two passes, which allows for one hidden first frame.
    EXPECT_GE(immediate.passes, 2);
    EXPECT_EQ(immediate.ends, immediate.passes);
    EXPECT_GT(immediate.draws, 0);
    // Destroying a dialog has to take it off the drawer's list, or the next frame would use a dead
    // object.
    dialog.reset();
    EXPECT_EQ(drawer.dialog_count(), 0u);
  }
}

TEST(ImGuiDrawer, ToastDrawsNothingWithoutAnAchievement) {
  ImGuiDrawer drawer(nullptr, 64);
  RecordingDrawer immediate;
  drawer.SetImmediateDrawer(&immediate);
  AchievementToastDialog toast(&drawer, &immediate, nullptr);
  drawer.Draw(kTarget);
  EXPECT_EQ(immediate.passes, 0);
  toast.ShowAchievement("A", "");
  toast.ShowAchievement("B", "");
  EXPECT_EQ(toast.pending_count(), 2u);
  drawer.Draw(kTarget);
  drawer.Draw(kTarget);
  // Two frames give one pass, as the toast is hidden in its first frame while it finds its size.
  // "A" has left the queue and "B" still waits.
  EXPECT_EQ(immediate.passes, 1);
  EXPECT_EQ(toast.pending_count(), 1u);
}

TEST(ConsoleDialog, CopiesTheRingOnceAndKeepsItsCapacity) {
  auto sink = std::make_shared<LogCaptureSink>();
  spdlog::logger logger("ui-test", sink);
  ImGuiDrawer drawer(nullptr, 64);
  ConsoleDialog console(&drawer, sink);
  logger.info("one");
  logger.info("two");
  console.Refresh();
  EXPECT_EQ(console.line_count(), 2u);
  // Nothing was logged in between, so a second refresh must not add the same lines again.
  console.Refresh();
  EXPECT_EQ(console.line_count(), 2u);
  // With the two earlier lines, 7 more than the capacity are logged; the oldest drop out and the
  // count stops at the capacity.
  for (std::size_t i = 0; i < LogCaptureSink::kCapacity + 5; ++i) logger.info("line {}", i);
  console.Refresh();
  EXPECT_EQ(console.line_count(), LogCaptureSink::kCapacity);
}

// A line wider than the window wraps and shows whole; lines out of view
// still count in the list's height, so scrolling is unchanged.
TEST(ConsoleDialog, LongLinesWrapInsideTheWindow) {
  auto sink = std::make_shared<LogCaptureSink>();
  spdlog::logger logger("ui-test", sink);
  ImGuiDrawer drawer(nullptr, 64);
  ConsoleDialog console(&drawer, sink);
  std::string words;
  // Forty times 21 characters makes 840, far more than fits across the 400 pixel window.
  for (int i = 0; i < 40; ++i) words += "Native host surface: ";
  logger.info("{}", words);
  for (int i = 0; i < 200; ++i) logger.info("short {}", i);
  console.Refresh();
  qel::test::ImGuiFrames frames(ImVec2(400.0f, 300.0f));
  float height = 0.0f;
  float widest = 0.0f;
  float edge = 0.0f;
  float line = 0.0f;
  frames.Frame([&] {
    height = console.DrawWrappedLines(0.0f, 300.0f);
    // The furthest point the content reached, to be compared with the right edge of the window's
    // work area.
    widest = ImGui::GetCurrentWindow()->DC.CursorMaxPos.x;
    edge = ImGui::GetCurrentWindow()->WorkRect.Max.x;
    line = ImGui::GetTextLineHeightWithSpacing();
  });
  EXPECT_LE(widest, edge + 1.0f);
  // The 200 short lines take one row each, so a height above 205 rows leaves more than five for
  // the long one.
  EXPECT_GT(height, 205.0f * line) << "the long line takes several rows";
  float scrolled = 0.0f;
  // Another visible range must give the same total height, or the scroll bar would jump as the
  // user scrolls.
  frames.Frame([&] { scrolled = console.DrawWrappedLines(1000.0f, 1300.0f); });
  EXPECT_FLOAT_EQ(scrolled, height);
}

TEST(SettingsDialog, SavesEveryOption) {
  const std::filesystem::path config = std::filesystem::temp_directory_path() / "kuv_ui_tests_saved.toml";
  // A file left by an earlier run could hold the expected names even if Save wrote nothing.
  std::filesystem::remove(config);
  ImGuiDrawer drawer(nullptr, 64);
  SettingsDialog settings(&drawer, config);
  ASSERT_TRUE(settings.Save());
  std::stringstream text;
  {
    // The inner scope closes the file before it is removed, since Windows refuses to delete a file
    // that is open this way.
    std::ifstream file(config);
    text << file.rdbuf();
  }
  EXPECT_NE(text.str().find("bind_console"), std::string::npos);
  EXPECT_NE(text.str().find("audio_mute"), std::string::npos);
  std::filesystem::remove(config);
}

TEST(SettingsDialog, SavingOverADamagedFileKeepsItBesideTheNewOne) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kuv_ui_tests_damaged";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path config = folder / "qelvane.toml";
  // "tru" is not a TOML value, so the file cannot be parsed although the rest of it is well
  // formed.
  const std::string damaged = "audio_mute = tru\n\n[log_levels]\ncore = \"debug\"\n";
  // The temporary stream closes at the end of this statement, so the dialog finds the whole file.
  std::ofstream(config, std::ios::binary) << damaged;
  ImGuiDrawer drawer(nullptr, 64);
  SettingsDialog settings(&drawer, config);
  ASSERT_TRUE(settings.Save());
  // Reads in binary so that the copy can be compared byte for byte, line ends included.
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  EXPECT_EQ(read(folder / "qelvane.toml.damaged"), damaged);
  EXPECT_NE(read(config).find("audio_mute"), std::string::npos);
  // A sound file is replaced as before, nothing more is moved aside.
  ASSERT_TRUE(settings.Save());
  // Would appear if the second save took the newly written file for a damaged one.
  EXPECT_FALSE(std::filesystem::exists(folder / "qelvane.toml.damaged.2"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kuv::ui

namespace kuv {
namespace {

TEST(InputSystem, DefaultSystemWithoutGamepadsHasNoUser) {
  auto system = input::CreateDefaultInputSystem(true);
  ASSERT_NE(system, nullptr);
  // State, capabilities and vibration must all report a missing device for each slot, so a caller
  // never takes an untouched state for real input.
  for (std::uint32_t user = 0; user < input::InputSystem::kMaxUsers; ++user) {
    input::InputState state;
    EXPECT_EQ(system->GetState(user, &state), input::kErrorDeviceNotConnected);
    input::Capabilities capabilities;
    EXPECT_EQ(system->GetCapabilities(user, &capabilities), input::kErrorDeviceNotConnected);
    EXPECT_EQ(system->SetState(user, input::Vibration{1000, 1000}), input::kErrorDeviceNotConnected);
  }
  EXPECT_TRUE(system->ListDevices().empty());
}

TEST(InputSystem, XInputStaysLoadedAfterSdlGamepadsEnd) {
  {
    auto system = input::CreateDefaultInputSystem(true);
    ASSERT_NE(system, nullptr);
    // GetModuleHandleW does not add a reference, so asking cannot itself keep the library loaded.
    // If it was never loaded, there is nothing to check and the test ends here.
    if (GetModuleHandleW(L"xinput1_4.dll") == nullptr) GTEST_SKIP() << "SDL loaded no xinput1_4.dll";
  }
  // SDL freed its XInput with its gamepads; an unload there would race the
  // library's own device thread.
  EXPECT_NE(GetModuleHandleW(L"xinput1_4.dll"), nullptr);
}

TEST(AudioSystem, CreatesPausesAndResumes) {
  auto system = audio::sdl::SDLAudioSystem::Create(nullptr);
  ASSERT_NE(system, nullptr) << SDL_GetError();
  EXPECT_FALSE(system->IsPaused());
  system->Pause();
  // Pausing twice and resuming once must leave the system running: pause is a state, not a count.
  system->Pause();
  EXPECT_TRUE(system->IsPaused());
  system->Resume();
  EXPECT_FALSE(system->IsPaused());
  EXPECT_TRUE(cvar::SetFlagByName("audio_mute", "true"));
  EXPECT_TRUE(cvar::SetFlagByName("audio_mute", "false"));
  // Destroyed by hand, so that the next change of the option happens with no audio system alive.
  system.reset();
  // The mute option outlives the system without reaching it.
  EXPECT_TRUE(cvar::SetFlagByName("audio_mute", "true"));
  // Options are shared by the whole process, so the default is put back for later tests.
  cvar::ResetToDefault("audio_mute");
}

}  // namespace
}  // namespace kuv
