/*
 * Asks for the game folder when none was found and carries the start on once one is chosen.
 * ShowFirstRunSetup returns nullopt to say that the start waits for the dialog; the chosen folder
 * then goes to CompleteFirstRunSetup, which stores it and has resume called with the new paths.
 * Quitting asks the window to close and does not call resume.
 */
#include "qelvane_app.h"

#include <memory>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "kuv/ui/imgui_drawer.h"
#include "kuv/ui/window.h"
#include "kuv/ui/windowed_app_context.h"
#include "qelvane_image.h"
#include "settings/write_config_file.h"
#include "setup/setup_dialog.h"
#include "startup_defaults.h"
#include "utf8_path.h"

namespace qel {
namespace {

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

}  // namespace

std::optional<kuv::PathConfig> QelvaneApp::ShowFirstRunSetup(const kuv::PathConfig& paths,
                                                             std::function<void(kuv::PathConfig)> resume,
                                                             const std::string& note) {
  const std::filesystem::path proposed = DefaultGameFolder(paths.user_data_root);
  kuv::ui::ImGuiDrawer* drawer = imgui_drawer();
  if (drawer == nullptr) {
    // Without a window UI nobody can choose: the runtime step reports the
    // missing folder.
    Core().error("QELVANE: no game folder found and no window UI for the first-run setup; looked in "
                 "game_data_root, qel_game_path and {}",
                 PathToUtf8(std::filesystem::path(proposed).make_preferred()));
    // Returned paths mean that the caller goes on at once; resume is not called on this road.
    return paths;
  }
  // make_preferred changes the path it is called on, so the log line works on a copy and the
  // dialog gets proposed as it was.
  Core().info("QELVANE: no game folder found; showing the first-run setup (proposed folder {})",
              PathToUtf8(std::filesystem::path(proposed).make_preferred()));
  auto dialog = std::make_unique<SetupDialog>(
      drawer, proposed,
      [this, paths, resume = std::move(resume)](const std::filesystem::path& folder) {
        // The dialog holds its own copies of paths and resume, since ShowFirstRunSetup has
        // returned long before a folder is chosen.
        CompleteFirstRunSetup(folder, paths, resume);
      },
      [this] { QuitFromSetup(); }, demo::kDemoTitleId);
  // Has to come before the move below, which leaves dialog null.
  dialog->ShowMessage(note);
  drawer->AddOwnedDialog(std::move(dialog));
  return std::nullopt;
}

void QelvaneApp::CompleteFirstRunSetup(const std::filesystem::path& folder, kuv::PathConfig paths,
                                       std::function<void(kuv::PathConfig)> resume) {
  paths.game_data_root = folder;
  // The generic form has forward slashes: D:\Games\Demo is stored as D:/Games/Demo. Its UTF-8
  // bytes are copied one by one, as char8_t text does not convert to std::string by itself.
  const std::u8string generic = folder.generic_u8string();
  const ChangedSettings changes = {{"qel_game_path", std::string(generic.begin(), generic.end())},
                                   {"qel_setup_done", "true"}};
  // The flags change the running program, the file serves later starts; both take the same list so
  // that they agree.
  for (const auto& [name, value] : changes) kuv::cvar::SetFlagByName(name, value);
  WriteConfigFile(saved_config_path_, changes);
  Core().info("QELVANE: setup complete, game folder {}", PathToUtf8(folder));
  // Called from the dialog's draw, inside the window host's frame: the
  // runtime is built once that frame is over.
  app_context().CallInUIThreadDeferred(
      [resume = std::move(resume), paths = std::move(paths)] { resume(paths); });
}

void QelvaneApp::QuitFromSetup() {
  // Closing ends the process; not from inside the frame that drew the button.
  app_context().CallInUIThreadDeferred([this] {
    if (window() && window()->IsOpen()) window()->RequestClose();
  });
}

}  // namespace qel
