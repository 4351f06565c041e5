#pragma once

// Application base of a program built on the recompilation runtime: drives
// start-up in a fixed order of steps and hooks, owns the runtime, the window,
// the drawers and the overlay dialogs, launches the guest module and shuts
// down. Every step runs on the UI thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "kuv/runtime.h"
#include "kuv/runtime/image_info.h"
#include "kuv/system/xthread.h"
#include "kuv/ui/window.h"
#include "kuv/ui/window_listener.h"
#include "kuv/ui/windowed_app.h"

struct ImFontAtlas;
struct ImGuiStyle;

namespace kuv {

class LogCaptureSink;

namespace ui {
class ImGuiDrawer;
class ImmediateDrawer;
class Presenter;
class DebugOverlayDialog;
class ConsoleDialog;
class SettingsDialog;
class AchievementsOverlayDialog;
class AchievementToastDialog;
struct FrameStats;
struct UIStyle;
}  // namespace ui

class KuvApp : public ui::WindowedApp, public ui::WindowListener, public ui::WindowInputListener {
 public:
  KuvApp(ui::WindowedAppContext& context, std::string name, const PPCImageInfo& image_info,
         std::string positional_usage);
  ~KuvApp() override;

  bool OnInitialize() override;
  void OnDestroy() override;

  void SetFrameStatsProvider(std::function<ui::FrameStats()> provider);

 protected:
  virtual void OnPreSetup(RuntimeConfig& config);
  virtual void OnSelectEntrypoint(std::string& guest_path);
  virtual void OnPostSetup();
  virtual void OnCreateDialogs(ui::ImGuiDrawer* drawer);
  virtual void Teardown();
  virtual void ConfigurePaths(PathConfig& paths);
  virtual std::optional<PathConfig> OnFinalizePaths(const PathConfig& paths, std::function<void(PathConfig)> resume);
  virtual void SetupFonts(ImFontAtlas& atlas);
  virtual void SetupStyle(ImGuiStyle& style, ui::UIStyle& ui_style);
  virtual void StartDiagnostics();
  virtual void OnXexLoaded();
  virtual void OnPreLaunch();
  virtual void OnPreResume(system::XThread& thread);
  virtual void OnModuleExited(system::XThread& thread);
  virtual std::unique_ptr<ui::ImmediateDrawer> OnCreateImmediateDrawer();
  virtual void OnWindowSizeChanged(std::uint32_t width, std::uint32_t height);
  virtual void OnWindowResized(std::uint32_t width, std::uint32_t height);
  virtual bool OnClosingHook(ui::UIEvent& event);
  virtual void OnFocusChanged(bool focused);
  virtual void OnScaleChanged(float scale);
  virtual void OnWindowEvent4(ui::UIEvent& event);
  virtual void OnWindowEvent5(ui::UIEvent& event);
  virtual std::unique_ptr<ui::AchievementsOverlayDialog> CreateAchievementsOverlay();
  virtual std::unique_ptr<ui::AchievementToastDialog> CreateAchievementToast();
  virtual bool SetupEnvironment();
  virtual bool ConstructRuntime(const PathConfig& paths);
  virtual bool SetupPresentation();
  virtual void LaunchModule();
  // The title met an error it cannot go on from (a call of an untranslated
  // guest function); tells the user. UI thread. The process then ends with
  // kGuestFatalExitCode.
  virtual void OnGuestFatalError(const std::string& message);

  static constexpr int kGuestFatalExitCode = 4;
  // A start that failed, with or without a dialog before it.
  static constexpr int kStartFailedExitCode = 1;

  // Continues a start-up that OnFinalizePaths deferred.
  std::function<void(PathConfig)> MakeResumeCallback();

  // The exit code of a process ended by closing the window: 0 unless a
  // failure (a stopped renderer) asked for another.
  void set_closing_exit_code(int code) { closing_exit_code_ = code; }
  int ExitCodeAfterLoop() const override { return closing_exit_code_.load(); }
  int closing_exit_code() const { return closing_exit_code_.load(); }

  Runtime* runtime() const { return runtime_.get(); }
  ui::Window* window() const { return window_.get(); }
  ui::ImGuiDrawer* imgui_drawer() const { return imgui_drawer_.get(); }
  ui::ImmediateDrawer* immediate_drawer() const { return immediate_drawer_.get(); }
  const PathConfig& path_config() const { return path_config_; }
  const std::filesystem::path& config_path() const { return config_path_; }
  bool shutting_down() const { return shutting_down_.load(); }
  bool any_overlay_open() const;
  // Why SetupPresentation could not make the window; empty when the window
  // was made (a later step may still have failed).
  const std::string& window_failure() const { return window_failure_; }

  // Window listener.
  void OnClosing(ui::UIEvent& event) override;
  bool OnCloseRequested(ui::UIEvent& event) override;
  void OnMonitorChanged(ui::UIEvent& event) override;
  void OnVisibilityChanged(ui::UIEvent& event) override;
  void OnDpiChanged(ui::UIEvent& event) override;
  void OnResize(ui::UIEvent& event) override;
  void OnGotFocus(ui::UIEvent& event) override;
  void OnLostFocus(ui::UIEvent& event) override;
  // Input listener.
  void OnKeyDown(ui::KeyEvent& event) override;

  // The module waiter's thread body: waits for the guest main thread, then
  // has the UI loop end. Reached by tests through a derived class.
  static void RunModuleWaiter(KuvApp* app, system::object_ref<system::XThread> thread);

 private:
  void SetupOverlays(ui::Presenter* presenter, ui::ImmediateDrawer* immediate_drawer);
  void RunLaunchBody();
  void HandleGuestFatalError(const std::string& message);

  PPCImageInfo image_info_;
  PathConfig path_config_;
  RuntimeConfig runtime_config_;
  std::filesystem::path game_data_root_;
  std::filesystem::path user_data_root_;
  std::filesystem::path update_data_root_;
  std::filesystem::path cache_root_;
  std::filesystem::path metadata_root_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<ui::Window> window_;
  std::thread module_waiter_;
  std::atomic<bool> shutting_down_{false};
  std::unique_ptr<ui::ImmediateDrawer> immediate_drawer_;
  std::unique_ptr<ui::ImGuiDrawer> imgui_drawer_;
  std::shared_ptr<LogCaptureSink> log_capture_sink_;
  std::unique_ptr<ui::DebugOverlayDialog> debug_overlay_;
  std::unique_ptr<ui::ConsoleDialog> console_dialog_;
  std::unique_ptr<ui::SettingsDialog> settings_dialog_;
  std::unique_ptr<ui::AchievementsOverlayDialog> achievements_overlay_;
  std::shared_ptr<ui::AchievementToastDialog> achievement_toast_;
  std::uint64_t achievement_callback_id_ = 0;
  std::function<ui::FrameStats()> frame_stats_provider_;
  std::filesystem::path config_path_;
  std::atomic<int> closing_exit_code_{0};
  std::uint64_t fullscreen_callback_id_ = 0;
  std::string window_failure_;
};

}  // namespace kuv
