#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kuv_app.h"
#include "program_main.h"
#include "startup_defaults.h"
#include "startup_messages.h"

namespace kuv::ui {
class DebugOverlayDialog;
}  // namespace kuv::ui

namespace qel::native {
class NativeBackendHost;
class NativeBackendImmediateDrawer;
class NativeBackendRenderTarget;
class NativeHostSurface;
class NativeImmediateDrawer;
}  // namespace qel::native

namespace qel {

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

 protected:
  void ConfigurePaths(kuv::PathConfig& paths) override;
  void StartDiagnostics() override;
  bool SetupPresentation() override;
  void OnPreSetup(kuv::RuntimeConfig& config) override;
  std::optional<kuv::PathConfig> OnFinalizePaths(const kuv::PathConfig& paths,
                                                 std::function<void(kuv::PathConfig)> resume) override;
  bool ConstructRuntime(const kuv::PathConfig& paths) override;
  void OnPostSetup() override;
  std::unique_ptr<kuv::ui::ImmediateDrawer> OnCreateImmediateDrawer() override;
  void OnCreateDialogs(kuv::ui::ImGuiDrawer* drawer) override;
  bool OnClosingHook(kuv::ui::UIEvent& event) override;
  void Teardown() override;

 private:
  void ReleaseMenuEffects();
  std::unique_ptr<kuv::ui::ImmediateDrawer> CreateD3D12Road(void* window, const std::string& scene_backend);
  std::unique_ptr<kuv::ui::ImmediateDrawer> CreateD3D11Road(void* window);
  void DrawBackendOverlays(native::NativeBackendRenderTarget& target);
  void DrawSurfaceOverlays(unsigned width, unsigned height);
  void ReportOverlayOnce(kuv::ui::ImGuiDrawer& drawer);
  void ReleasePresentation();

  std::filesystem::path saved_config_path_;
  std::filesystem::path saved_user_data_root_;
  std::function<void()> pending_launch_;
  bool post_setup_done_ = false;
  // The Direct3D 12 road; the drawer itself belongs to the base.
  std::shared_ptr<native::NativeBackendHost> d3d12_host_;
  native::NativeBackendImmediateDrawer* d3d12_drawer_ = nullptr;
  // The Direct3D 11 road, on the frame hand-off's device.
  std::shared_ptr<native::NativeHostSurface> d3d11_host_;
  native::NativeImmediateDrawer* d3d11_drawer_ = nullptr;
  bool overlay_reported_ = false;
  // qel_show_fps: the runtime's debug overlay, open from the start.
  std::unique_ptr<kuv::ui::DebugOverlayDialog> fps_overlay_;
};

AppFactory GetAppFactory();

}  // namespace qel
