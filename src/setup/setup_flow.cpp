/*
 * Decides what the setup does next: takes the user's pick, starts and winds up extractions, and
 * accepts a folder once its default.xex carries the expected title id. Update first takes a pick
 * from the mailbox and then handles an extraction that has ended; either can yield the accepted
 * folder. A picked image starts the extractor at once, or waits for the user's consent when the
 * target holds files. After a run the extractor must go back to Idle, because new picks and
 * choices are acted on only in that state.
 */
#include "setup/setup_flow.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/path_limits.h"
#include "kuv/utf8_path.h"
#include "setup/xex_title_id.h"
#include "startup_defaults.h"

namespace qel {
namespace {

constexpr const char* kNoDefaultXex = "No default.xex found in that folder.";
constexpr const char* kTitleMismatch = "This is not Qelvane (title id mismatch).";

}  // namespace

// Tests and marks under one lock, so that two callers cannot both open a chooser. After a true
// answer Deliver has to follow, as only it clears the mark here.
bool PickMailbox::TryOpen() {
  std::lock_guard lock(pick_mutex_);
  if (file_dialog_open_) return false;
  file_dialog_open_ = true;
  return true;
}

void PickMailbox::Deliver(const char* const* list, bool is_image) {
  std::lock_guard lock(pick_mutex_);
  // Cleared before the test for an empty choice, or a cancelled chooser would block every later
  // one.
  file_dialog_open_ = false;
  // SDL passes a null list on an error and an empty one on a cancel; neither replaces a pick that
  // still waits.
  if (list == nullptr || list[0] == nullptr) return;
  pending_pick_ = PickedPath{kuv::PathFromUtf8(list[0]), is_image};
}

std::optional<PickedPath> PickMailbox::Take() {
  std::lock_guard lock(pick_mutex_);
  // Leaves the box empty, so a pick is handled once.
  return std::exchange(pending_pick_, std::nullopt);
}

bool PickMailbox::dialog_open() const {
  std::lock_guard lock(pick_mutex_);
  return file_dialog_open_;
}

bool FolderHoldsFiles(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(folder, error);
  // Tested before `error`, because a missing path may set an error as well, and nothing would be
  // replaced there.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  // A folder that cannot be looked into may hold files: ask.
  if (error) return true;
  // A plain file in the target's place would be replaced too, so it also calls for the question.
  if (!std::filesystem::is_directory(status)) return true;
  const bool empty = std::filesystem::is_empty(folder, error);
  return error || !empty;
}

SetupFlow::SetupFlow(std::filesystem::path target_folder, std::uint32_t expected_title_id,
                     OpenFileDialog open_file_dialog)
    : target_folder_(std::move(target_folder)),
      expected_title_id_(expected_title_id),
      open_file_dialog_(std::move(open_file_dialog)) {}

std::optional<std::filesystem::path> SetupFlow::Update() {
  // After a folder was accepted nothing more is handled, so the owner receives it once.
  if (accepted_) return std::nullopt;
  if (std::optional<std::filesystem::path> folder = TakePick()) return folder;
  return HandleEnded();
}

SetupFlow::View SetupFlow::view() const {
  switch (extractor_.state()) {
    case IsoExtractor::State::Reading:
      return View::kReading;
    case IsoExtractor::State::Idle:
      return image_to_confirm_ ? View::kConfirmReplace : View::kChoosing;
    default:
      // Ended since this frame's update; handled by the next one.
      return View::kExtracting;
  }
}

std::string SetupFlow::ReplaceQuestion() const {
  return "The folder " + kuv::PathToUtf8(target_folder_.lexically_normal().make_preferred()) +
         " already holds files. Replace them with the disc image's contents?";
}

void SetupFlow::SelectImage() { Select(PickKind::kImage); }

void SetupFlow::SelectFolder() { Select(PickKind::kFolder); }

void SetupFlow::Select(PickKind kind) {
  // TryOpen comes last because it marks the mailbox: if a later test refused, no chooser would be
  // there to clear the mark.
  if (view() != View::kChoosing || !open_file_dialog_ || !mailbox_->TryOpen()) return;
  open_file_dialog_(kind, mailbox_);
}

void SetupFlow::ConfirmReplace() {
  if (!image_to_confirm_ || extractor_.state() != IsoExtractor::State::Idle) return;
  // Taken out and cleared in one step, so a second press finds nothing to confirm.
  const std::filesystem::path image = *std::exchange(image_to_confirm_, std::nullopt);
  // The old files stay until the new ones are complete and checked (the
  // extractor stages them beside the target).
  extractor_.Start(image, target_folder_, StagedCheck());
}

std::optional<std::filesystem::path> SetupFlow::TakePick() {
  std::optional<PickedPath> pick = mailbox_->Take();
  if (!pick) return std::nullopt;
  // A new pick makes the last message and an unanswered question obsolete.
  message_.clear();
  image_to_confirm_.reset();
  if (pick->is_image) {
    PickImage(pick->path);
    return std::nullopt;
  }
  return ValidateGameFolder(pick->path);
}

void SetupFlow::PickImage(const std::filesystem::path& image) {
  if (extractor_.state() != IsoExtractor::State::Idle) return;
  if (FolderHoldsFiles(target_folder_)) {
    image_to_confirm_ = image;
    return;
  }
  extractor_.Start(image, target_folder_, StagedCheck());
}

IsoExtractor::StagedCheck SetupFlow::StagedCheck() const {
  // Captures the title id by value and not `this`, since the check runs on the extractor's worker
  // thread.
  return [expected = expected_title_id_](const std::filesystem::path& staging) -> std::string {
    constexpr const char* kLeft = "; the game folder was left as it was";
    // The staging folder's name marks it as no game folder; its file counts.
    std::error_code error;
    if (!std::filesystem::is_regular_file(staging / "default.xex", error))
      return std::string("the disc image holds no default.xex at its top") + kLeft;
    const std::uint32_t title_id = ReadXexTitleId(staging / "default.xex");
    if (title_id == expected) return {};
    return fmt::format("the disc image is not Qelvane (found title id {:08X}, expected {:08X}){}", title_id, expected,
                       kLeft);
  };
}

std::optional<std::filesystem::path> SetupFlow::HandleEnded() {
  switch (extractor_.state()) {
    case IsoExtractor::State::Done:
      // Back to Idle before the folder is judged, so that a refusal leads to the choices again.
      // The published folder then passes the same test as one the user picked.
      FinishExtraction();
      return ValidateGameFolder(target_folder_);
    case IsoExtractor::State::Failed:
      message_ = "Extraction failed: " + extractor_.ErrorText();
      FinishExtraction();
      return std::nullopt;
    case IsoExtractor::State::Cancelled:
      message_ = "Extraction cancelled.";
      FinishExtraction();
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

void SetupFlow::FinishExtraction() {
  // The state is the last thing the worker writes, so this waits only for its thread to return.
  // Idle follows the join, so a new run starts with no worker left.
  extractor_.Join();
  extractor_.set_state(IsoExtractor::State::Idle);
}

std::optional<std::filesystem::path> SetupFlow::ValidateGameFolder(const std::filesystem::path& folder) {
  // An empty text means no problem, so a good folder also clears the old message.
  message_ = GameFolderProblem(folder, expected_title_id_);
  if (!message_.empty()) return std::nullopt;
  accepted_ = true;
  return folder;
}

std::string GameFolderProblem(const std::filesystem::path& folder, std::uint32_t expected_title_id) {
  // The system's calls would fail inside it with errors that name no cause.
  if (const std::string problem = kuv::PathLengthProblem(folder, kuv::PathUse::kFolder); !problem.empty()) {
    return "That folder cannot be used: " + problem + ".";
  }
  // Stays false when IsGameFolder throws: the user then reads the same message as for a folder
  // without default.xex, and the log holds the cause.
  bool game_folder = false;
  try {
    game_folder = IsGameFolder(folder);
  } catch (const std::filesystem::filesystem_error& error) {
    // Drawn every frame: a folder that cannot be read must not stop the UI.
    kuv::GetLogger("core")->warn("QELVANE: cannot look into {}: {}", kuv::PathToUtf8(folder), error.what());
  }
  if (!game_folder) return kNoDefaultXex;
  const std::uint32_t title_id = ReadXexTitleId(folder / "default.xex");
  if (title_id != expected_title_id) {
    // Both ids show as eight hexadecimal digits, so 0x1234 reads 00001234.
    return fmt::format("{} (found title id {:08X}, expected {:08X})", kTitleMismatch, title_id, expected_title_id);
  }
  return {};
}

}  // namespace qel
