#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kuv_app.h"
#include "menu/audio_engine_pauser.h"
#include "menu/menu_input_gate.h"
#include "menu/menu_pause.h"
#include "program_main.h"
#include "settings/setting_value.h"
#include "startup_defaults.h"
#include "startup_messages.h"

namespace qel::native {
class GuestMeshWatchAudit;
class NativeBackendHost;
class NativeBackendImmediateDrawer;
class NativeBackendRenderTarget;
class NativeHostSurface;
class NativeImmediateDrawer;
}  // namespace qel::native

namespace qel {

// Runs a start-up step; a file-system error it raises is reported like any
// start-up failure, and the step answers false.
bool RunReportingFileSystemErrors(const std::function<bool()>& step);

// The program's application class: paths and display defaults, the start-up
// hooks of the base, the game-folder choice and the fatal start-up messages.
class QelvaneApp final : public kuv::KuvApp {
 public:
  static std::unique_ptr<kuv::ui::WindowedApp> Create(kuv::ui::WindowedAppContext& context);

  explicit QelvaneApp(kuv::ui::WindowedAppContext& context);
  ~QelvaneApp() override;

  // A file-system error while choosing paths would otherwise leave start-up
  // as an exception; it is reported like any start-up failure.
  bool OnInitialize() override;

  // The renderer stopped: say why and close the window.
  void ReportRendererStopped(std::string_view reason);
  // Any thread: posts the renderer-stopped report to the UI thread.
  void OnRendererFailure(const std::string& reason);

  bool post_setup_done() const { return post_setup_done_; }

  // Lets the start-up tests reach the hooks the base calls.
  friend class QelvaneAppTestAccess;

 protected:
  void ConfigurePaths(kuv::PathConfig& paths) override;
  void StartDiagnostics() override;
  bool SetupPresentation() override;
  void OnPreSetup(kuv::RuntimeConfig& config) override;
  std::optional<kuv::PathConfig> OnFinalizePaths(const kuv::PathConfig& paths,
                                                 std::function<void(kuv::PathConfig)> resume) override;
  bool ConstructRuntime(const kuv::PathConfig& paths) override;
  void OnPostSetup() override;
  void OnGuestFatalError(const std::string& message) override;
  std::unique_ptr<kuv::ui::ImmediateDrawer> OnCreateImmediateDrawer() override;
  void OnCreateDialogs(kuv::ui::ImGuiDrawer* drawer) override;
  bool OnClosingHook(kuv::ui::UIEvent& event) override;
  void Teardown() override;
  // Fonts and style (qelvane_app_fonts.cpp).
  void SetupFonts(ImFontAtlas& atlas) override;
  void SetupStyle(ImGuiStyle& style, kuv::ui::UIStyle& ui_style) override;
  // Key handling (qelvane_app_dialogs.cpp).
  void OnKeyDown(kuv::ui::KeyEvent& event) override;

 private:
  // First-run setup (qelvane_app_setup.cpp).
  // No folder holds the game: shows the setup dialog and holds start-up.
  // `note` says why the folders the user gave were not taken; may be empty.
  std::optional<kuv::PathConfig> ShowFirstRunSetup(const kuv::PathConfig& paths,
                                                   std::function<void(kuv::PathConfig)> resume,
                                                   const std::string& note);
  // The dialog accepted `folder`: stores it, writes the configuration and
  // resumes start-up with `paths` pointing at it.
  void CompleteFirstRunSetup(const std::filesystem::path& folder, kuv::PathConfig paths,
                             std::function<void(kuv::PathConfig)> resume);
  void QuitFromSetup();

  // Settings, menu pause and relaunch (qelvane_app_menus.cpp).
  // The settings screen comes before the start: holds start-up until it closes.
  std::optional<kuv::PathConfig> StartAfterSettings(const kuv::PathConfig& paths,
                                                    std::function<void(kuv::PathConfig)> resume);
  void ReleaseMenuEffects();
  // Every way out: the settings screen's changes (when it is still open)
  // and a save that failed earlier are written, or the log says they are not.
  void SaveSettingsAtExit();
  // Opens the settings dialog unless one is open; `focus_first` puts focus
  // on its first control (opened from the controller).
  void OpenSettings(bool focus_first);
  // F1: closes the open settings dialog, or opens one.
  void ToggleSettings();
  void EnterMenuPause();
  void ExitMenuPause();
  void OnSettingsClosed();
  // The deferred start: calls `resume` with a copy of `paths`.
  static std::function<void()> StartWithPaths(std::function<void(kuv::PathConfig)> resume, kuv::PathConfig paths);
  // 0 when there is no open window.
  float WindowPixelHeight() const;
  bool IsRuntimeReady() const;
  bool UserAudioMuted() const;
  void SetUserAudioMuted(bool muted);
  bool GamePausedByMenu() const;
  std::string UpscalerStatusText() const;
  // Resizes the client area and keeps the window on its display.
  void ResizeWindowClient(std::int32_t width, std::int32_t height);
  // The pixel size of the display the window is on; 0 x 0 without one.
  WindowSize WindowDisplaySize() const;
  bool RelaunchProcess();
  // The runtime's audio engine; null without a runtime.
  kuv::audio::AudioSystem* RuntimeAudioSystem() const;

  AudioEnginePauser audio_engine_pauser_;
  MenuPause menu_pause_{RegistryMenuOptions(), MenuInputGate::Instance(), audio_engine_pauser_};
  kuv::ui::CursorVisibility saved_cursor_visibility_ = kuv::ui::CursorVisibility::kVisible;

  // Dialogs, console and keys (qelvane_app_dialogs.cpp).
  void CreateConsole(kuv::ui::ImGuiDrawer* drawer);
  // The console window's visibility callback: true calls the first.
  void OnConsoleShown();
  void OnConsoleHidden();
  // The runtime asks this (from any thread) whether input reaches the guest.
  bool IsGameInputActive() const;
  // UI thread, after each overlay frame.
  void NoteOverlayInput(const kuv::ui::ImGuiDrawer& drawer);
  std::atomic<bool> overlay_captures_mouse_{false};
  kuv::ui::CursorVisibility cursor_saved_by_console_ = kuv::ui::CursorVisibility::kVisible;
  bool console_paused_game_ = false;

  std::unique_ptr<kuv::ui::ImmediateDrawer> CreateD3D12Road(void* window, const std::string& scene_backend);
  std::unique_ptr<kuv::ui::ImmediateDrawer> CreateD3D11Road(void* window);
  void DrawBackendOverlays(native::NativeBackendRenderTarget& target);
  void DrawSurfaceOverlays(unsigned width, unsigned height);
  void ReportOverlayOnce(kuv::ui::ImGuiDrawer& drawer);
  void ReleasePresentation();
  // The mesh-watch audit (qel_native_mesh_watch_audit), shared with the
  // bridge through a weak reference.
  void CreateMeshWatchAudit();
  void ReleaseMeshWatchAudit();
  // Stops every thread that uses the bridge, then the hosts; every way out
  // of the program runs it.
  void ShutdownRenderer();

  std::filesystem::path saved_config_path_;
  std::filesystem::path saved_user_data_root_;
  std::function<void()> pending_launch_;
  bool post_setup_done_ = false;
  // While qel_native_mesh_watch_audit is on; the bridge holds a weak reference.
  std::shared_ptr<native::GuestMeshWatchAudit> mesh_watch_audit_;
  // The Direct3D 12 road; the drawer itself belongs to the base.
  std::shared_ptr<native::NativeBackendHost> d3d12_host_;
  native::NativeBackendImmediateDrawer* d3d12_drawer_ = nullptr;
  // The Direct3D 11 road, on the frame hand-off's device.
  std::shared_ptr<native::NativeHostSurface> d3d11_host_;
  native::NativeImmediateDrawer* d3d11_drawer_ = nullptr;
  bool overlay_reported_ = false;
};

AppFactory GetAppFactory();

}  // namespace qel
