/*
 * Draws the first-run setup window and turns its buttons into calls on the SetupFlow, which
 * decides what happens next. In each frame OnDraw first lets the flow advance: a folder it returns
 * closes the dialog and goes to the owner's callback, otherwise the window shows the part that
 * fits the flow's view. SDL's choosers answer through callbacks that may run on another thread, so
 * these touch only the shared mailbox, which a later update empties.
 */
#include "setup/setup_dialog.h"

#include <array>
#include <cstdio>
#include <optional>
#include <utility>

#include <SDL3/SDL_dialog.h>
#include <imgui.h>

namespace qel {
namespace {

constexpr const char* kTitle = "QELVANE - First-run setup";
constexpr const char* kIntro =
    "This port needs the game data from your own copy of\nQelvane (Xbox 360).\n\nSelect a disc image (.iso) dumped "
    "from your disc, or a folder that already\ncontains the extracted game files (default.xex).";
constexpr float kDialogWidth = 620.0f;
constexpr float kSmallButtonWidth = 140.0f;
constexpr double kBytesPerMegabyte = 1048576.0;
const ImVec4 kMessageColour(1.0f, 0.5f, 0.4f, 1.0f);

// SDL reads the filter list until the callback has run: static storage.
constexpr SDL_DialogFileFilter kImageFilters[] = {{"Xbox 360 disc image", "iso"}};

// The callback's user data: one shared reference, freed by the callback.
using MailboxTicket = std::shared_ptr<PickMailbox>;

void DeliverTicket(void* userdata, const char* const* list, bool is_image) {
  // Owning the ticket from the start frees it on every way out, and with it this callback's
  // reference to the mailbox.
  const std::unique_ptr<MailboxTicket> ticket(static_cast<MailboxTicket*>(userdata));
  // Cancelled and failed choices are delivered too, because the mailbox counts the chooser as open
  // until Deliver runs.
  if (ticket && *ticket) (*ticket)->Deliver(list, is_image);
}

bool FullWidthButton(const char* label) { return ImGui::Button(label, ImVec2(-1.0f, 0.0f)); }

bool SmallButton(const char* label) { return ImGui::Button(label, ImVec2(kSmallButtonWidth, 0.0f)); }

}  // namespace

void ShowSdlFileDialog(PickKind kind, std::shared_ptr<PickMailbox> mailbox) {
  // A raw pointer, since SDL carries only a void pointer; DeliverTicket frees it. The reference
  // inside keeps the mailbox alive even when the dialog is destroyed while the chooser is open.
  auto* ticket = new MailboxTicket(std::move(mailbox));
  if (kind == PickKind::kImage) {
    SDL_ShowOpenFileDialog(&SetupDialog::OnImagePicked, ticket, nullptr, kImageFilters, 1, nullptr, false);
  } else {
    SDL_ShowOpenFolderDialog(&SetupDialog::OnFolderPicked, ticket, nullptr, nullptr, false);
  }
}

SetupDialog::SetupDialog(kuv::ui::ImGuiDrawer* drawer, std::filesystem::path target_folder,
                         std::function<void(const std::filesystem::path&)> on_done, std::function<void()> on_quit,
                         std::uint32_t expected_title_id, OpenFileDialog open_file_dialog)
    : ImGuiDialog(drawer),
      on_done_(std::move(on_done)),
      on_quit_(std::move(on_quit)),
      flow_(std::move(target_folder), expected_title_id,
            open_file_dialog ? std::move(open_file_dialog) : OpenFileDialog(&ShowSdlFileDialog)) {}

SetupDialog::~SetupDialog() = default;

// The two callbacks differ only in the flag they pass, as `list` does not say which chooser it
// came from.
void SetupDialog::OnImagePicked(void* userdata, const char* const* list, int) { DeliverTicket(userdata, list, true); }

void SetupDialog::OnFolderPicked(void* userdata, const char* const* list, int) {
  DeliverTicket(userdata, list, false);
}

void SetupDialog::OnDraw(ImGuiIO& io) {
  // Comes before Begin, so the early return leaves no ImGui window open and the frame shows the
  // state after the update.
  if (std::optional<std::filesystem::path> folder = flow_.Update()) {
    // Closing may destroy the dialog: call a copy.
    std::function<void(const std::filesystem::path&)> done = on_done_;
    Close();
    if (done) done(*folder);
    return;
  }

  // The pivot of 0.5 centres the window: on a display 1280 wide its middle is at 640, so its 620
  // pixels start at 330.
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  // A height of 0 lets ImGui fit the window to its content.
  ImGui::SetNextWindowSize(ImVec2(kDialogWidth, 0.0f), ImGuiCond_Always);
  ImGui::Begin(kTitle, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);
  ImGui::TextWrapped("%s", kIntro);
  ImGui::Spacing();
  // Only remembered while drawing: the dialog is closed after End has matched Begin.
  bool quit = false;
  // Read once, so that the switch and DrawExtraction agree even if the worker changes the state in
  // between.
  const SetupFlow::View view = flow_.view();
  switch (view) {
    case SetupFlow::View::kReading:
    case SetupFlow::View::kExtracting:
      DrawExtraction(view);
      break;
    case SetupFlow::View::kConfirmReplace:
      DrawConfirmReplace();
      break;
    case SetupFlow::View::kChoosing:
      quit = DrawChooser();
      break;
  }
  ImGui::End();
  if (quit) {
    // Closing may destroy the dialog: call a copy.
    std::function<void()> on_quit = on_quit_;
    Close();
    if (on_quit) on_quit();
  }
}

void SetupDialog::DrawExtraction(SetupFlow::View view) {
  const IsoExtractor& extractor = flow_.extractor();
  if (view == SetupFlow::View::kReading) {
    ImGui::TextUnformatted("Reading disc image...");
  } else {
    ImGui::TextUnformatted("Extracting game data");
    std::array<char, 96> overlay{};
    // With 52,428,800 of 104,857,600 bytes done the bar reads "50 / 100 MB".
    std::snprintf(overlay.data(), overlay.size(), "%.0f / %.0f MB",
                  static_cast<double>(extractor.bytes_done()) / kBytesPerMegabyte,
                  static_cast<double>(extractor.bytes_total()) / kBytesPerMegabyte);
    ImGui::ProgressBar(extractor.progress(), ImVec2(-1.0f, 0.0f), overlay.data());
  }
  if (SmallButton("Cancel")) flow_.CancelExtraction();
}

void SetupDialog::DrawConfirmReplace() {
  // The question holds a path, so it is passed as an argument: a percent sign in it would
  // otherwise be read as a format.
  ImGui::TextWrapped("%s", flow_.ReplaceQuestion().c_str());
  ImGui::Spacing();
  if (SmallButton("Replace")) flow_.ConfirmReplace();
  ImGui::SameLine();
  if (SmallButton("Cancel")) flow_.DeclineReplace();
}

bool SetupDialog::DrawChooser() {
  if (!flow_.message().empty()) {
    // The colour applies to all text until it is popped, so the pop comes before the buttons.
    ImGui::PushStyleColor(ImGuiCol_Text, kMessageColour);
    ImGui::TextWrapped("%s", flow_.message().c_str());
    ImGui::PopStyleColor();
    ImGui::Spacing();
  }
  // While a chooser is still open, neither button opens a second one; the flow refuses it.
  if (FullWidthButton("Select disc image (.iso)...")) flow_.SelectImage();
  if (FullWidthButton("Select extracted game folder...")) flow_.SelectFolder();
  ImGui::Spacing();
  return SmallButton("Quit");
}

}  // namespace qel
