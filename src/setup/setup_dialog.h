#pragma once

// The first-run setup dialog: asks for a disc image to extract into the
// program's game folder, or for a folder that already holds the game, and
// hands over the folder once its default.xex carries the expected title id.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "kuv/ui/imgui_drawer.h"
#include "setup/setup_flow.h"

namespace qel {

class SetupDialog final : public kuv::ui::ImGuiDialog {
 public:
  // `open_file_dialog` opens SDL's choosers unless a test gives its own.
  SetupDialog(kuv::ui::ImGuiDrawer* drawer, std::filesystem::path target_folder,
              std::function<void(const std::filesystem::path&)> on_done, std::function<void()> on_quit,
              std::uint32_t expected_title_id, OpenFileDialog open_file_dialog = {});
  ~SetupDialog() override;

  // SDL's file-dialog callbacks, any thread. `userdata` is the ticket that
  // ShowSdlFileDialog made (a shared reference to the pick mailbox).
  static void OnImagePicked(void* userdata, const char* const* list, int filter);
  static void OnFolderPicked(void* userdata, const char* const* list, int filter);

  const SetupFlow& flow() const { return flow_; }
  // Shown above the choices until the user picks something.
  void ShowMessage(std::string message) { flow_.ShowMessage(std::move(message)); }

 protected:
  void OnDraw(ImGuiIO& io) override;

 private:
  void DrawExtraction(SetupFlow::View view);
  void DrawConfirmReplace();
  // True when Quit was pressed.
  bool DrawChooser();

  std::function<void(const std::filesystem::path&)> on_done_;
  std::function<void()> on_quit_;
  SetupFlow flow_;
};

// Opens SDL's open-file dialog (one .iso) or open-folder dialog.
void ShowSdlFileDialog(PickKind kind, std::shared_ptr<PickMailbox> mailbox);

}  // namespace qel
