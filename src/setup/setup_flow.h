#pragma once

// The first-run setup's choices without their drawing: the pick left by the
// platform's file dialog, the replace question, the disc-image extraction
// and the check of a game folder. UI thread, except PickMailbox::Deliver.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "setup/disc_image_extractor.h"

namespace qel {

enum class PickKind { kImage, kFolder };

struct PickedPath {
  std::filesystem::path path;
  bool is_image = false;
};

// Where the platform file dialog leaves its answer. Shared with the dialog's
// callback, so an answer that arrives after the setup is gone lands here and
// nowhere else.
class PickMailbox final {
 public:
  // False while a file dialog is open; otherwise marks one open.
  bool TryOpen();
  // Any thread. `list` is null on error and empty on cancel; both only mark
  // the file dialog closed. A newer pick replaces one not yet taken.
  void Deliver(const char* const* list, bool is_image);
  std::optional<PickedPath> Take();
  bool dialog_open() const;

 private:
  mutable std::mutex pick_mutex_;
  std::optional<PickedPath> pending_pick_;
  bool file_dialog_open_ = false;
};

// Opens the platform's chooser; its answer goes to the mailbox, maybe later
// and from another thread.
using OpenFileDialog = std::function<void(PickKind kind, std::shared_ptr<PickMailbox> mailbox)>;

class SetupFlow final {
 public:
  enum class View { kChoosing, kConfirmReplace, kReading, kExtracting };

  SetupFlow(std::filesystem::path target_folder, std::uint32_t expected_title_id, OpenFileDialog open_file_dialog);
  SetupFlow(const SetupFlow&) = delete;
  SetupFlow& operator=(const SetupFlow&) = delete;

  // Start of each frame: takes a pending pick and handles an extraction that
  // ended. Answers the accepted game folder, once.
  std::optional<std::filesystem::path> Update();

  View view() const;
  const std::string& message() const { return message_; }
  // A message of the caller's; the next pick replaces it.
  void ShowMessage(std::string message) { message_ = std::move(message); }
  const std::filesystem::path& target_folder() const { return target_folder_; }
  const IsoExtractor& extractor() const { return extractor_; }
  // The question asked before a disc image replaces files in the target.
  std::string ReplaceQuestion() const;

  // The dialog's buttons. The two selections do nothing while a file dialog
  // is open or anything but the chooser is shown.
  void SelectImage();
  void SelectFolder();
  void CancelExtraction() { extractor_.Cancel(); }
  void ConfirmReplace();
  void DeclineReplace() { image_to_confirm_.reset(); }

  const std::shared_ptr<PickMailbox>& mailbox() const { return mailbox_; }

 private:
  void Select(PickKind kind);
  std::optional<std::filesystem::path> TakePick();
  std::optional<std::filesystem::path> HandleEnded();
  void PickImage(const std::filesystem::path& image);
  std::optional<std::filesystem::path> ValidateGameFolder(const std::filesystem::path& folder);
  void FinishExtraction();
  // Refuses staged files that are not this title's before they replace anything.
  IsoExtractor::StagedCheck StagedCheck() const;

  std::filesystem::path target_folder_;
  std::uint32_t expected_title_id_;
  OpenFileDialog open_file_dialog_;
  IsoExtractor extractor_;
  std::shared_ptr<PickMailbox> mailbox_ = std::make_shared<PickMailbox>();
  std::optional<std::filesystem::path> image_to_confirm_;
  std::string message_;
  bool accepted_ = false;
};

// The message for a folder that is no game folder of the title; empty for one that is.
std::string GameFolderProblem(const std::filesystem::path& folder, std::uint32_t expected_title_id);

// Whether extracting into `folder` would replace something already there.
bool FolderHoldsFiles(const std::filesystem::path& folder);

}  // namespace qel
