// The application base applies the fullscreen option on the UI thread, on
// a real window: a change made on another thread (a console command, a
// configuration reload) waits for the UI thread's queue.

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <memory>
#include <thread>

#include "kuv/cvar.h"
#include "kuv/runtime_options.h"
#include "kuv/ui/sdl_windowed_app_context.h"
#include "kuv_app.h"

namespace kuv {
namespace {

class FullscreenApp final : public KuvApp {
 public:
  explicit FullscreenApp(ui::WindowedAppContext& context) : KuvApp(context, "fullscreen-test", PPCImageInfo{}, "") {}
  using KuvApp::SetupPresentation;
  using KuvApp::window;
};

TEST(KuvAppFullscreen, AChangeOnAnotherThreadIsAppliedOnTheUIThread) {
  cvar::SetFlagByName("fullscreen", "false");
  ui::SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize()) << SDL_GetError();
  auto app = std::make_unique<FullscreenApp>(context);
  ASSERT_TRUE(app->SetupPresentation());
  ASSERT_NE(app->window(), nullptr);
  EXPECT_FALSE(app->window()->IsFullscreen());

  std::thread([] { cvar::SetFlagByName("fullscreen", "true"); }).join();
  EXPECT_FALSE(app->window()->IsFullscreen()) << "the window was changed on the option's thread";
  context.ExecutePendingFunctionsFromUIThread(false);
  EXPECT_TRUE(app->window()->IsFullscreen());

  // On the UI thread itself (the settings screen) the change is immediate.
  cvar::SetFlagByName("fullscreen", "false");
  EXPECT_FALSE(app->window()->IsFullscreen());

  app->OnDestroy();
  app.reset();
}

}  // namespace
}  // namespace kuv
