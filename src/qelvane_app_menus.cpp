/*
 * Opens and closes the settings screen and supplies what it needs from the app, such as window
 * size, audio mute and restart. Opening pauses the game through menu_pause_ and shows the cursor;
 * the dialog's on_closed leads to OnSettingsClosed, which undoes both and then runs a start that
 * was waiting. StartAfterSettings uses this to hold the game back until the screen closes. The
 * remaining code resizes the window by its client area and relaunches the program with the
 * settings chosen on the screen.
 */
#include "qelvane_app.h"

#include <windows.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "app_options.h"
#include "build_version.h"
#include "command_line_win.h"
#include "console/console_dialog.h"
#include "kuv/audio/audio_system.h"
#include "kuv/logging.h"
#include "kuv/runtime.h"
#include "kuv/ui/imgui_drawer.h"
#include "kuv/ui/window.h"
#include "kuv/ui/windowed_app_context.h"
#include "native_graphics/presentation/native_fidelityfx.h"
#include "native_kbm_driver/native_kbm_driver.h"
#include "settings/pending_settings.h"
#include "settings/relaunch_program.h"
#include "settings/settings_dialog.h"
#include "settings/settings_save.h"
#include "settings/window_placement.h"

namespace qel {
namespace {

// The monitor the window is on, or its nearest; false without one.
bool WindowMonitor(HWND hwnd, MONITORINFO& info) {
  info = MONITORINFO{};
  // GetMonitorInfoW reads cbSize to learn which structure it was given and fails if it is not set.
  info.cbSize = sizeof(info);
  const HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
  return monitor != nullptr && GetMonitorInfoW(monitor, &info) != FALSE;
}

}  // namespace

std::function<void()> QelvaneApp::StartWithPaths(std::function<void(kuv::PathConfig)> resume, kuv::PathConfig paths) {
  // The returned function owns both values, because it may run long after the caller's are gone.
  return [resume = std::move(resume), paths = std::move(paths)] { resume(paths); };
}

std::optional<kuv::PathConfig> QelvaneApp::StartAfterSettings(const kuv::PathConfig& paths,
                                                              std::function<void(kuv::PathConfig)> resume) {
  // Stored before the screen opens, so that OnSettingsClosed finds it however soon the screen
  // closes. The result says who starts the game: nullopt means the stored launch will, returned
  // paths mean the caller goes on now.
  pending_launch_ = StartWithPaths(std::move(resume), paths);
  OpenSettings(false);
  // Without a drawer no dialog can open, and nothing would ever start the game.
  if (OpenSettingsDialog() == nullptr && pending_launch_) {
    // Cleared before the paths go back: a launch left here would start the game a second time when
    // a settings screen closes.
    pending_launch_ = nullptr;
    kuv::GetLogger("core")->info("QELVANE: game folder {}", paths.game_data_root.string());
    return paths;
  }
  return std::nullopt;
}

void QelvaneApp::OpenSettings(bool focus_first) {
  kuv::ui::ImGuiDrawer* drawer = imgui_drawer();
  // One screen at a time: a second pass would enter the pause again and save the already forced
  // cursor as the one to restore.
  if (OpenSettingsDialog() != nullptr || drawer == nullptr) return;
  if (console::ConsoleDialog* console = console::ProgramConsoleDialog(); console != nullptr && console->open()) {
    // The console goes first: while open it has the cursor forced visible, and EnterMenuPause
    // would save that in place of the earlier state.
    console->SetOpen(false);
  }
  EnterMenuPause();
  SettingsCallbacks callbacks;
  // The callbacks hold this, so the app has to outlive the dialog. The functions read the app when
  // they are called, while version_text is fixed here.
  callbacks.on_closed = [this] { OnSettingsClosed(); };
  callbacks.restart = [this] { return RelaunchProcess(); };
  callbacks.window_pixel_height = [this] { return WindowPixelHeight(); };
  callbacks.resize_window = [this](int width, int height) { ResizeWindowClient(width, height); };
  callbacks.display_size = [this] { return WindowDisplaySize(); };
  callbacks.runtime_ready = [this] { return IsRuntimeReady(); };
  callbacks.audio_muted = [this] { return UserAudioMuted(); };
  callbacks.set_audio_muted = [this](bool muted) { SetUserAudioMuted(muted); };
  callbacks.game_paused = [this] { return GamePausedByMenu(); };
  callbacks.version_text = BuildVersionFull();
  callbacks.upscaler_status = [this] { return UpscalerStatusText(); };
  callbacks.reset_key_bindings = [] { ResetKeyBindings(); };
  auto dialog = std::make_unique<SettingsDialog>(drawer, saved_config_path_, std::move(callbacks), focus_first);
  SetOpenSettingsDialog(dialog.get());
  // The drawer deletes the dialog after the frame in which it closed.
  drawer->AddOwnedDialog(std::move(dialog));
  kuv::GetLogger("core")->info("QELVANE: settings opened");
}

void QelvaneApp::ToggleSettings() {
  if (SettingsDialog* dialog = OpenSettingsDialog()) {
    // Only a request: the pause ends in OnSettingsClosed, once the dialog reports that it has
    // closed.
    dialog->RequestClose();
    return;
  }
  OpenSettings(false);
}

kuv::audio::AudioSystem* QelvaneApp::RuntimeAudioSystem() const {
  // Null comes back without a runtime, without an audio system and for one of another type;
  // menu_pause_ is handed that null as it is.
  if (runtime() == nullptr) return nullptr;
  return dynamic_cast<kuv::audio::AudioSystem*>(runtime()->audio_system());
}

void QelvaneApp::EnterMenuPause() {
  menu_pause_.Enter(post_setup_done_, RuntimeAudioSystem());
  // Before the cursor is saved: the capture restores the visibility it hid.
  NativeKbmDriver::ReleaseActiveForMenu();
  if (kuv::ui::Window* window = this->window()) {
    // Read before the cursor is forced visible, since ExitMenuPause puts back exactly this value.
    saved_cursor_visibility_ = window->GetCursorVisibility();
    window->SetCursorVisibility(kuv::ui::CursorVisibility::kVisible);
  }
}

void QelvaneApp::ExitMenuPause() {
  menu_pause_.Exit(RuntimeAudioSystem());
  if (kuv::ui::Window* window = this->window()) window->SetCursorVisibility(saved_cursor_visibility_);
}

void QelvaneApp::OnSettingsClosed() {
  kuv::GetLogger("core")->info("QELVANE: settings closed");
  ExitMenuPause();
  if (pending_launch_) {
    // Emptied before the call, so the launch runs once even if it leads to the settings being
    // opened and closed again. The menu pause has been left by then.
    std::function<void()> launch = std::exchange(pending_launch_, nullptr);
    launch();
  }
}

void QelvaneApp::SaveSettingsAtExit() {
  // An open screen saves first; the second step runs with or without one.
  if (SettingsDialog* dialog = OpenSettingsDialog()) dialog->SaveAtExit();
  SaveUnsavedSettingsAtExit();
}

void QelvaneApp::ReleaseMenuEffects() {
  menu_pause_.Release(RuntimeAudioSystem());
  // The runtime, and its audio system, may go right after this.
  audio_engine_pauser_.WaitIdle();
}

float QelvaneApp::WindowPixelHeight() const {
  const kuv::ui::Window* window = this->window();
  // 0 stands for no open window. The overlays, the console and the settings get this value through
  // callbacks and have to expect it.
  if (window == nullptr || !window->IsOpen()) return 0.0f;
  return static_cast<float>(window->GetClientPixelHeight());
}

bool QelvaneApp::IsRuntimeReady() const { return post_setup_done_; }

bool QelvaneApp::UserAudioMuted() const { return menu_pause_.UserAudioMuted(); }

void QelvaneApp::SetUserAudioMuted(bool muted) {
  kuv::GetLogger("core")->debug("QELVANE: audio {} by the user", muted ? "muted" : "unmuted");
  menu_pause_.SetUserAudioMuted(muted);
}

bool QelvaneApp::GamePausedByMenu() const { return menu_pause_.GamePaused(); }

std::string QelvaneApp::UpscalerStatusText() const {
  return native::NativeUpscalerStatusText(native::NativeFidelityFx());
}

WindowSize QelvaneApp::WindowDisplaySize() const {
  const HWND hwnd = window() ? static_cast<HWND>(window()->native_handle()) : nullptr;
  MONITORINFO info;
  if (hwnd == nullptr || !WindowMonitor(hwnd, info)) return {};
  // The whole display, taskbar included. Subtracting the edges also works left of the main
  // display: from -1920 to 0 gives a width of 1920.
  return {info.rcMonitor.right - info.rcMonitor.left, info.rcMonitor.bottom - info.rcMonitor.top};
}

void QelvaneApp::ResizeWindowClient(std::int32_t width, std::int32_t height) {
  if (width < 1 || height < 1 || window() == nullptr) return;
  const HWND hwnd = static_cast<HWND>(window()->native_handle());
  // A maximised or minimised window keeps the size its state gives it.
  if (hwnd == nullptr || IsZoomed(hwnd) || IsIconic(hwnd)) return;
  RECT rect{0, 0, width, height};
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  // Grows the client area by the frame, which moves left and top below zero. With borders of 8 and
  // a caption of 31 in all above, 1280 by 720 becomes -8, -31, 1288, 728, so the outer size is
  // 1296 by 759. FALSE says that the window has no menu bar.
  if (!AdjustWindowRectEx(&rect, style, FALSE, ex_style)) return;
  const std::int32_t outer_width = rect.right - rect.left;
  const std::int32_t outer_height = rect.bottom - rect.top;
  // A window grown in place would run off its display: it moves back on.
  RECT now{};
  MONITORINFO info;
  if (GetWindowRect(hwnd, &now) && WindowMonitor(hwnd, info)) {
    // The work area leaves out the taskbar; the outer size goes with it because the frame has to
    // fit too.
    const ScreenRect work{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
    const ScreenPoint origin = KeepWindowOnDisplay({now.left, now.top}, outer_width, outer_height, work);
    SetWindowPos(hwnd, nullptr, origin.x, origin.y, outer_width, outer_height, SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  // Without a position or display to go by, only the size changes: SWP_NOMOVE makes the two zeros
  // ignored.
  SetWindowPos(hwnd, nullptr, 0, 0, outer_width, outer_height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool QelvaneApp::RelaunchProcess() {
  // What the user set on the screen is in the saved file; the command line
  // must not override it in the new copy.
  std::set<std::string, std::less<>> changed_on_screen;
  for (const auto& [name, value] : SettingsAppliedByUser()) changed_on_screen.insert(name);
  // A name may come from both lists; the set keeps it once.
  for (const auto& [name, value] : FlattenPendingSettings()) changed_on_screen.insert(name);
  // If the new copy does not start, this one stays open and the caller learns it from the false.
  if (!RelaunchProgram(Utf8CommandLineArguments(GetCommandLineW()), changed_on_screen)) return false;
  // The button is drawn inside a paint that holds the renderer's lock, which
  // the close's renderer shutdown takes: the close runs once the paint is over.
  app_context().CallInUIThreadDeferred([this] {
    if (window() && window()->IsOpen()) window()->RequestClose();
  });
  return true;
}

}  // namespace qel
