#include "qelvane_app.h"

#include <SDL3/SDL.h>
#include <spdlog/spdlog.h>

#include "app_options.h"
#include "build_version.h"
#include "kuv/log_capture_sink.h"
#include "kuv/logging.h"
#include "kuv/message_box.h"
#include "kuv/runtime_options.h"
#include "program_base_folder.h"
#include "utf8_path.h"

namespace qel {
namespace {

std::filesystem::path DefaultUserDataRoot() {
  char* pref = SDL_GetPrefPath("", "qelvane");
  if (!pref) return std::filesystem::current_path() / "qelvane";
  std::filesystem::path folder = PathFromUtf8(pref);
  SDL_free(pref);
  return folder;
}

bool HoldsGame(const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(folder / "default.xex", error);
}

}  // namespace

QelvaneApp::QelvaneApp(kuv::ui::WindowedAppContext& context) : WindowedApp(context, "qelvane", "") {}

QelvaneApp::~QelvaneApp() = default;

std::optional<std::filesystem::path> FindGameFolder(const std::filesystem::path& user_data_root) {
  const std::filesystem::path candidates[] = {
      PathFromUtf8(FLAGS_game_data_root_storage_().Get()),
      PathFromUtf8(FLAGS_qel_game_path_storage_().Get()),
      user_data_root / "game",
  };
  for (const auto& candidate : candidates) {
    if (HoldsGame(candidate)) return candidate;
  }
  return std::nullopt;
}

void QelvaneApp::SetupEnvironment() {
  executable_folder_ = ProgramBaseFolder().value_or(std::filesystem::current_path());
  const std::string configured_root = FLAGS_user_data_root_storage_().Get();
  user_data_root_ = configured_root.empty() ? DefaultUserDataRoot() : PathFromUtf8(configured_root);
  config_path_ = user_data_root_ / "qelvane.toml";

  std::error_code error;
  const bool config_exists = std::filesystem::exists(config_path_, error);
  if (config_exists) kuv::cvar::LoadConfig(config_path_);

  const std::string log_file = FLAGS_log_file_storage_().Get();
  std::string level = FLAGS_log_level_storage_().Get();
  if (FLAGS_log_verbose_storage_() && level == "info") level = "trace";
  kuv::LogConfig log_config = kuv::BuildLogConfig(log_file.empty() ? nullptr : log_file.c_str(), level,
                                                   kuv::ParseCategoryLevelsFromConfig(config_path_));
  if (log_file.empty()) {
    log_config.app_name = name();
    log_config.log_folder = (executable_folder_ / "logs").string();
  }
  kuv::InitLogging(log_config);
  kuv::RegisterLogLevelCallback();
  log_capture_sink_ = std::make_shared<kuv::LogCaptureSink>();
  kuv::AddSink(log_capture_sink_);

  auto logger = kuv::GetLogger("core");
  if (config_exists) logger->debug("Loaded config: {}", config_path_.string());
  logger->info("{} {} starting", name(), BuildVersionFull());
  logger->debug("  User data:      {}", user_data_root_.string());
}

bool QelvaneApp::OnInitialize() {
  SetupEnvironment();
  ApplyInputStartupDefaults();
  SelectControllerDatabase();

  auto logger = kuv::GetLogger("core");
  const auto game_folder = FindGameFolder(user_data_root_);
  const std::string default_folder = (user_data_root_ / "game").make_preferred().string();
  if (!game_folder) {
    const std::string message = fmt::format(
        "QELVANE could not start\n\nNo game folder was found. Put the game's files (with default.xex) into\n{}\n"
        "or start QELVANE with --qel_game_path=<folder>.",
        default_folder);
    logger->error("No game folder was found (looked in game_data_root, qel_game_path and {})", default_folder);
    kuv::ShowSimpleMessageBox(kuv::kMessageBoxError, message, "QELVANE could not start");
    return false;
  }
  logger->info("Game folder: {}", game_folder->string());
  const std::string message = fmt::format(
      "QELVANE could not start\n\nThe game folder {} was found, but this build cannot run the game's code yet.",
      game_folder->string());
  logger->error("This build cannot run guest code yet");
  kuv::ShowSimpleMessageBox(kuv::kMessageBoxError, message, "QELVANE could not start");
  return false;
}

void QelvaneApp::OnDestroy() { kuv::FlushLogging(); }

AppFactory GetAppFactory() {
  return [](kuv::ui::WindowedAppContext& context) -> std::unique_ptr<kuv::ui::WindowedApp> {
    return std::make_unique<QelvaneApp>(context);
  };
}

}  // namespace qel
