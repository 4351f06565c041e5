/*
 * Builds the windows drawn over the game (the overlays and the console), registers the program's
 * keys and sends a key press to whoever should get it. The drawer owns the dialogs; raw pointers
 * registered beside it let the key and console code find them later, and a null pointer means
 * there is no such dialog now. Console requests and the menu chord are deferred to the UI thread.
 * Showing the console saves the cursor and whether the game was held, and hiding it puts that
 * back, so the two calls must come in pairs.
 */
#include "qelvane_app.h"

#include <functional>
#include <memory>
#include <utility>

#include "app_options.h"
#include "console/console_dialog.h"
#include "console/console_game_hold.h"
#include "console/console_options.h"
#include "console/console_service.h"
#include "keys/binding_capture.h"
#include "keys/key_routing.h"
#include "keys/program_bindings.h"
#include "keys/runtime_console_binding.h"
#include "kuv/cvar.h"
#include "kuv/ui/binds.h"
#include "kuv/ui/imgui_drawer.h"
#include "kuv/ui/key_event.h"
#include "kuv/ui/virtual_key.h"
#include "kuv/ui/window.h"
#include "kuv/ui/windowed_app_context.h"
#include "menu/menu_input_gate.h"
#include "native_graphics/native_shader_precompile_startup.h"
#include "overlays/perf_overlay.h"
#include "settings/settings_dialog.h"

namespace qel {

namespace {

// The console opens and closes only while the settings screen is away.
void SetConsoleVisibility(int request) {
  console::ConsoleDialog* console = console::ProgramConsoleDialog();
  if (OpenSettingsDialog() != nullptr || console == nullptr) return;
  // The current state goes along so that the request can be judged against it; the console key
  // sends -1, the console service whatever number it was given. Must run on the UI thread, as it
  // touches dialogs.
  console->SetOpen(console::RequestedConsoleVisibility(request, console->open()));
}

void RegisterProgramBinding(ProgramBindingId id, std::function<void()> action) {
  const ProgramBinding& binding = GetProgramBinding(id);
  kuv::ui::RegisterBind(binding.name, binding.default_key, binding.description, std::move(action));
}

}  // namespace

void QelvaneApp::OnCreateDialogs(kuv::ui::ImGuiDrawer* drawer) {
  if (kuv::ui::Window* main_window = window()) main_window->SetTitle("QELVANE");
  // The title is set first, so a window gets it even without a drawer; in that case no dialog, key
  // binding or chord action is set up.
  if (drawer == nullptr) return;

  auto perf_overlay = std::make_unique<PerfOverlay>(drawer, [this] { return WindowPixelHeight(); });
  // The raw pointer is taken before the move: afterwards perf_overlay is null and the drawer is
  // the owner.
  SetProgramPerfOverlay(perf_overlay.get());
  drawer->AddOwnedDialog(std::move(perf_overlay));
  drawer->AddOwnedDialog(std::make_unique<ShaderPrepOverlay>(
      drawer, [this] { return WindowPixelHeight(); },
      [] {
        // Asked anew at each call, so the overlay follows the progress instead of showing a copy
        // from start-up.
        const native::NativeShaderPrecompileStatus status = native::ShaderPrecompileStatus();
        return ComputeShaderPrepFigures(status.state == native::kPrecompileRunning, status.entries, status.done);
      }));

  RegisterProgramBinding(ProgramBindingId::kSettings, [this] { ToggleSettings(); });
  RegisterProgramBinding(ProgramBindingId::kFps, [] {
    // Writes the opposite of the stored flag as text: with the counter on, the key sets "false".
    kuv::cvar::SetFlagByName("qel_show_fps", FLAGS_qel_show_fps_storage_() ? "false" : "true");
  });
  CreateConsole(drawer);
  // The chord is seen on a guest thread; the settings open on the UI thread.
  SetMenuChordAction([this] { app_context().CallInUIThreadDeferred([this] { OpenSettings(true); }); });
}

void QelvaneApp::CreateConsole(kuv::ui::ImGuiDrawer* drawer) {
  console::HostCallbacks callbacks;
  callbacks.quit = [this] {
    app_context().CallInUIThreadDeferred([this] {
      // The window is looked up when the deferred call runs, not when quit is asked for: it may
      // have closed in between.
      if (kuv::ui::Window* main_window = window(); main_window != nullptr && main_window->IsOpen()) {
        main_window->RequestClose();
      }
    });
  };
  callbacks.console_state = [this](int request) {
    app_context().CallInUIThreadDeferred([request] { SetConsoleVisibility(request); });
  };
  console::Service::Instance().Initialize(std::move(callbacks));

  auto dialog = std::make_unique<console::ConsoleDialog>(
      drawer,
      [this](bool visible) {
        if (visible) {
          OnConsoleShown();
        } else {
          OnConsoleHidden();
        }
      },
      [this] { return WindowPixelHeight(); });
  // Until this is set, SetConsoleVisibility finds no console and drops the request.
  console::SetProgramConsoleDialog(dialog.get());
  drawer->AddOwnedDialog(std::move(dialog));

  MoveRuntimeConsoleBinding();
  RegisterProgramBinding(ProgramBindingId::kConsole, [] { SetConsoleVisibility(-1); });
}

void QelvaneApp::OnConsoleShown() {
  // Keeps the result of the hold, not the setting: if the pause option changes while the console
  // is open, OnConsoleHidden still goes by what was done here.
  console_paused_game_ =
      console::HoldGameForConsole(MenuInputGate::Instance(), post_setup_done(), FLAGS_qel_console_pause_storage_());
  if (kuv::ui::Window* main_window = window()) {
    // Saved before it is forced visible; a second shown call without a hidden one would save the
    // forced value and lose the earlier one.
    cursor_saved_by_console_ = main_window->GetCursorVisibility();
    main_window->SetCursorVisibility(kuv::ui::CursorVisibility::kVisible);
  }
}

void QelvaneApp::OnConsoleHidden() {
  console::ReleaseGameAfterConsole(MenuInputGate::Instance(), console_paused_game_);
  if (kuv::ui::Window* main_window = window()) main_window->SetCursorVisibility(cursor_saved_by_console_);
}

bool QelvaneApp::IsGameInputActive() const {
  // Asked on the runtime's input thread: the drawer belongs to the UI
  // thread, which notes after every overlay frame whether it wants the mouse.
  return GameInputActive(MenuInputGate::Instance().State(), overlay_captures_mouse_.load(std::memory_order_acquire));
}

void QelvaneApp::NoteOverlayInput(const kuv::ui::ImGuiDrawer& drawer) {
  // The release pairs with the acquire in IsGameInputActive, whose answer can lag behind the
  // drawer by an overlay frame.
  overlay_captures_mouse_.store(drawer.want_capture_mouse(), std::memory_order_release);
}

void QelvaneApp::OnKeyDown(kuv::ui::KeyEvent& event) {
  SettingsDialog* settings = OpenSettingsDialog();
  console::ConsoleDialog* console = console::ProgramConsoleDialog();
  KeyRouteState state;
  state.console_visible = console != nullptr && console->open();
  state.settings_open = settings != nullptr;
  if (settings != nullptr) {
    state.settings_capturing = settings->capture().capturing();
    state.settings_interacting = settings->capture().interacting;
  }
  const bool escape = event.virtual_key == kuv::ui::vk::kEscape;
  const KeyRoute route = RouteKeyPress(escape, event.repeat, state);
  if (route == KeyRoute::kBindings) {
    // Here the binding code decides about the event; the other routes, kNothing included, mark the
    // key as handled below.
    kuv::ui::ProcessKeyEvent(event);
    return;
  }
  event.handled = true;
  switch (route) {
    case KeyRoute::kCapture:
      // Neither settings nor console is checked for null in these cases: RouteKeyPress must choose
      // a dialog's route only when the state reports that dialog as open.
      CaptureBindingKey(settings->capture(), kuv::ui::VirtualKeyToString(event.virtual_key), event.shift, event.ctrl,
                        event.alt, escape);
      break;
    case KeyRoute::kHideConsole:
      console->SetOpen(false);
      break;
    case KeyRoute::kCloseSettings:
      settings->RequestClose();
      break;
    case KeyRoute::kCloseWindow:
      // The window's own close request: the same road as closing it by hand.
      if (kuv::ui::Window* main_window = window(); main_window != nullptr && main_window->IsOpen()) {
        main_window->RequestClose();
      }
      break;
    // kBindings has already returned above; kNothing swallows the key without an action.
    case KeyRoute::kBindings:
    case KeyRoute::kNothing:
      break;
  }
}

}  // namespace qel
