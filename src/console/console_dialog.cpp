#include "console/console_dialog.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace qel::console {

namespace {

ConsoleDialog* program_console = nullptr;

constexpr ImVec4 kAccent(0.235f, 0.878f, 0.627f, 1.0f);
constexpr ImVec4 kWarning(1.0f, 0.56f, 0.18f, 1.0f);
constexpr ImVec4 kError(1.0f, 0.38f, 0.32f, 1.0f);
constexpr ImVec4 kQuiet(0.56f, 0.64f, 0.605f, 1.0f);
constexpr ImVec4 kPlain(0.9f, 0.935f, 0.915f, 1.0f);

ImVec4 SeverityColour(Severity severity) {
  switch (severity) {
    case Severity::Ok:
      return kAccent;
    case Severity::Warning:
      return kWarning;
    case Severity::Error:
      return kError;
    case Severity::Echo:
      return kQuiet;
    case Severity::Plain:
      break;
  }
  return kPlain;
}

// The toggle key's characters never reach the input line.
int FilterInput(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
    return data->EventChar == '`' || data->EventChar == '~' ? 1 : 0;
  }
  if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) static_cast<std::string*>(data->UserData)->clear();
  return 0;
}

}  // namespace

ConsoleDialog* ProgramConsoleDialog() { return program_console; }
void SetProgramConsoleDialog(ConsoleDialog* dialog) { program_console = dialog; }

ConsoleDialog::ConsoleDialog(kuv::ui::ImGuiDrawer* drawer, std::function<void(bool)> visibility_changed,
                             std::function<float()> window_pixel_height)
    : ImGuiDialog(drawer),
      visibility_changed_(std::move(visibility_changed)),
      window_pixel_height_(std::move(window_pixel_height)) {}

ConsoleDialog::~ConsoleDialog() {
  if (program_console == this) program_console = nullptr;
}

void ConsoleDialog::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  focus_request_ = visible;
  hint_.clear();
  if (visibility_changed_) visibility_changed_(visible);
}

float ConsoleDialog::UiScale(const ImGuiIO& io) const {
  const float pixels = window_pixel_height_ ? window_pixel_height_() : 0.0f;
  const float display = io.DisplaySize.y;
  const float ratio = pixels > 0.0f && display > 0.0f ? pixels / display : 1.0f;
  const float height = pixels > 0.0f ? pixels : display;
  const float base = height > 0.0f ? std::clamp(height / 1080.0f, 0.75f, 4.0f) : 1.0f;
  return base / ratio;
}

void ConsoleDialog::OnDraw(ImGuiIO& io) {
  if (!visible_) return;
  seen_generation_ = Service::Instance().CopyScrollback(seen_generation_, lines_, Service::kScrollbackLimit);

  const float scale = UiScale(io);
  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x, std::floor(io.DisplaySize.y * 0.46f)), ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(0.93f);
  constexpr ImGuiWindowFlags kFlags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
      ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
  // The input line can take the keyboard only in the focused window.
  if (focus_request_) ImGui::SetNextWindowFocus();
  if (ImGui::Begin("##qel_console", nullptr, kFlags)) {
    ImGui::SetWindowFontScale(scale);
    ImGui::TextColored(kAccent, "QELVANE CONSOLE");
    float below = ImGui::GetFrameHeightWithSpacing();
    if (!hint_.empty()) below += 2.2f * ImGui::GetTextLineHeightWithSpacing();
    DrawOutput(below);
    if (!hint_.empty()) {
      ImGui::PushStyleColor(ImGuiCol_Text, kQuiet);
      ImGui::TextWrapped("%s", hint_.c_str());
      ImGui::PopStyleColor();
    }
    DrawInput();
  }
  ImGui::End();
}

void ConsoleDialog::DrawOutput(float below) {
  ImGui::BeginChild("##scrollback", ImVec2(0.0f, -below), false, ImGuiWindowFlags_HorizontalScrollbar);
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(lines_.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const ScrollbackLine& line = lines_[static_cast<std::size_t>(i)];
      ImGui::PushStyleColor(ImGuiCol_Text, SeverityColour(line.severity));
      ImGui::TextUnformatted(line.text.data(), line.text.data() + line.text.size());
      ImGui::PopStyleColor();
    }
  }
  if (seen_generation_ != drawn_generation_) {
    if (follow_newest_) ImGui::SetScrollHereY(1.0f);
    drawn_generation_ = seen_generation_;
  }
  follow_newest_ = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - ImGui::GetTextLineHeightWithSpacing();
  ImGui::EndChild();
}

void ConsoleDialog::DrawInput() {
  ImGui::TextColored(kAccent, "]");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-1.0f);
  if (focus_request_) {
    ImGui::SetKeyboardFocusHere();
    focus_request_ = false;
  }
  constexpr ImGuiInputTextFlags kInputFlags =
      ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackEdit;
  if (ImGui::InputText("##input", input_, kInputBytes, kInputFlags, FilterInput, &hint_)) {
    const std::string line(input_);
    input_[0] = '\0';
    hint_.clear();
    follow_newest_ = true;
    Service::Instance().Submit(line, "console");
    ImGui::SetKeyboardFocusHere(-1);
  }
}

}  // namespace qel::console
