#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "kuv/ui/windowed_app.h"
#include "program_main.h"

namespace kuv {
class LogCaptureSink;
}

namespace qel {

// The program's application: brings up configuration and logging, then
// looks for the game.
class QelvaneApp final : public kuv::ui::WindowedApp {
 public:
  explicit QelvaneApp(kuv::ui::WindowedAppContext& context);
  ~QelvaneApp() override;

  bool OnInitialize() override;
  void OnDestroy() override;

 private:
  void SetupEnvironment();

  std::filesystem::path executable_folder_;
  std::filesystem::path user_data_root_;
  std::filesystem::path config_path_;
  std::shared_ptr<kuv::LogCaptureSink> log_capture_sink_;
};

// The first existing folder among the configured candidates that holds a
// regular file default.xex.
std::optional<std::filesystem::path> FindGameFolder(const std::filesystem::path& user_data_root);

AppFactory GetAppFactory();

}  // namespace qel
