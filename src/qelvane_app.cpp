#include "qelvane_app.h"

#include <exception>
#include <stdexcept>

#include <SDL3/SDL.h>
#include <spdlog/spdlog.h>

#include "app_options.h"
#include "diagnostics.h"
#include "input_system.h"
#include "kernel_tick_timer.h"
#include "kuv/audio/sdl/sdl_audio_system.h"
#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "kuv/runtime_options.h"
#include "native_graphics/renderer_startup.h"
#include "qelvane_image.h"
#include "utf8_path.h"

namespace qel {
namespace {

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

bool OptionIsTrue(std::string_view name) { return kuv::cvar::GetFlagByName(name) == "true"; }

std::optional<std::filesystem::path> PreferenceFolder() {
  char* pref = SDL_GetPrefPath("", "qelvane");
  if (!pref) return std::nullopt;
  std::filesystem::path folder = PathFromUtf8(pref);
  SDL_free(pref);
  if (folder.empty()) return std::nullopt;
  return folder;
}

}  // namespace

std::unique_ptr<kuv::ui::WindowedApp> QelvaneApp::Create(kuv::ui::WindowedAppContext& context) {
  diag::InstallCrashHandlers();
  return std::make_unique<QelvaneApp>(context);
}

QelvaneApp::QelvaneApp(kuv::ui::WindowedAppContext& context)
    : KuvApp(context, "qelvane", demo::kImageInfo, "") {}

QelvaneApp::~QelvaneApp() = default;

bool QelvaneApp::OnInitialize() {
  try {
    return KuvApp::OnInitialize();
  } catch (const std::filesystem::filesystem_error& error) {
    diag::ReportFatalError(kCouldNotStartTitle, RuntimeExceptionMessage(error.what()));
    return false;
  }
}

void QelvaneApp::ConfigurePaths(kuv::PathConfig& paths) {
  if (!kuv::cvar::HasNonDefaultValue("user_data_root")) {
    if (const auto folder = PreferenceFolder()) {
      paths.user_data_root = *folder;
      if (!kuv::cvar::HasNonDefaultValue("cache_root")) paths.cache_root = paths.user_data_root / "cache";
    }
  }
  paths.config_path = paths.user_data_root / "qelvane.toml";
  saved_user_data_root_ = paths.user_data_root;
  saved_config_path_ = paths.config_path;
  diag::PrepareLogFile(paths.user_data_root);
  if (!kuv::cvar::HasNonDefaultValue("fullscreen")) kuv::cvar::SetFlagByName("fullscreen", "false");
  ApplyDisplayDefaults();
  SelectControllerDatabase();
}

void QelvaneApp::StartDiagnostics() { diag::LogStartupReport(saved_user_data_root_, saved_config_path_); }

bool QelvaneApp::SetupPresentation() {
  try {
    if (KuvApp::SetupPresentation()) return true;
    diag::ReportFatalError(kCouldNotStartTitle, PresentationFailedMessage(std::nullopt));
  } catch (const std::exception& error) {
    diag::ReportFatalError(kCouldNotStartTitle, PresentationFailedMessage(error.what()));
  }
  return false;
}

void QelvaneApp::OnPreSetup(kuv::RuntimeConfig& config) {
  config.gpu_plugin_name.clear();
  if (!OptionIsTrue("qel_native_host")) {
    Core().info("QELVANE: ignoring legacy qel_native_host=false; the port uses native rendering");
  }
  kuv::cvar::SetFlagByName("qel_native_host", "true");
  if (!OptionIsTrue("qel_native_untiled_scene")) {
    Core().info("QELVANE: ignoring legacy qel_native_untiled_scene=false; Xbox tile recording is not supported");
  }
  kuv::cvar::SetFlagByName("qel_native_untiled_scene", "true");
  if (OptionIsTrue("qel_native_preview_window")) {
    throw std::runtime_error("native host and preview modes are mutually exclusive");
  }
  kuv::cvar::SetFlagByName("qel_native_shader_bridge", "true");
  kuv::cvar::SetFlagByName("qel_native_publish_frames", "true");
  native::ResolveNativeRendererPreset();
  config.audio_system_factory = [](kuv::runtime::FunctionDispatcher* dispatcher) {
    return kuv::audio::sdl::SDLAudioSystem::Create(dispatcher);
  };
  config.input_system_factory = [](bool flag) { return CreateInputSystem(flag); };
}

std::optional<kuv::PathConfig> QelvaneApp::OnFinalizePaths(const kuv::PathConfig& paths,
                                                           std::function<void(kuv::PathConfig)> resume) {
  saved_config_path_ = paths.config_path;
  FullscreenFromDisplayMode();
  ApplyInputStartupDefaults();

  const std::string mappings = FLAGS_hid_mappings_file_storage_().Get();
  if (!mappings.empty() && !std::filesystem::exists(PathFromUtf8(mappings))) {
    kuv::cvar::ResetToDefault("hid_mappings_file");
    SelectControllerDatabase();
    Core().info("QELVANE: controller database {} is missing; using {}", mappings,
                FLAGS_hid_mappings_file_storage_().Get());
  }

  kuv::PathConfig working = paths;
  const std::filesystem::path candidates[] = {
      PathFromUtf8(FLAGS_game_data_root_storage_().Get()),
      PathFromUtf8(FLAGS_qel_game_path_storage_().Get()),
      DefaultGameFolder(paths.user_data_root),
  };
  for (const auto& candidate : candidates) {
    if (!candidate.empty() && IsGameFolder(candidate)) {
      working.game_data_root = candidate;
      break;
    }
  }

  if (!working.game_data_root.empty()) {
    if (FLAGS_qel_show_settings_storage_() || FLAGS_settings_storage_()) {
      // The settings screen comes with the settings issue; until then the
      // game starts at once.
      Core().info("QELVANE: the settings screen is not available in this build; starting the game");
    }
    Core().info("QELVANE: game folder {}", working.game_data_root.string());
    return working;
  }
  // No folder holds the game and the first-run setup dialog is not in this
  // build: the runtime step reports the missing folder.
  static_cast<void>(resume);
  Core().error("QELVANE: no game folder found; looked in game_data_root, qel_game_path and {}",
               DefaultGameFolder(paths.user_data_root).make_preferred().string());
  return working;
}

bool QelvaneApp::ConstructRuntime(const kuv::PathConfig& paths) {
  try {
    if (KuvApp::ConstructRuntime(paths)) return true;
    diag::ReportFatalError(kCouldNotStartTitle, RuntimeFailedMessage(paths.game_data_root));
  } catch (const std::exception& error) {
    diag::ReportFatalError(kCouldNotStartTitle, RuntimeExceptionMessage(error.what()));
  }
  return false;
}

void QelvaneApp::OnPostSetup() {
  StartKernelTickTimer(runtime());
  native::InitializeGuestShaderBridge(runtime()->game_data_root());
  post_setup_done_ = true;
  diag::RunCrashTest();
}

void QelvaneApp::ReleaseMenuEffects() {}

bool QelvaneApp::OnClosingHook(kuv::ui::UIEvent&) {
  ReleaseMenuEffects();
  return true;
}

void QelvaneApp::Teardown() {
  ReleaseMenuEffects();
  StopKernelTickTimer();
}

void QelvaneApp::ReportRendererStopped(std::string_view reason) {
  diag::ReportFatalError(kRendererStoppedTitle, RendererStoppedMessage(reason));
  // The close ends the process; a stopped renderer must not look like a
  // normal end to whoever started the program.
  set_closing_exit_code(3);
  if (window() && window()->IsOpen()) window()->RequestClose();
}

AppFactory GetAppFactory() { return &QelvaneApp::Create; }

}  // namespace qel
