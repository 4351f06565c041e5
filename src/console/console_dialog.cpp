/*
 * Draws the drop-down console and turns keystrokes into lines submitted to the `Service`. Each
 * frame `OnDraw` advances the slide, refreshes the copied scrollback and draws status, scrollback,
 * hint and input line in that order. Keys that arrive before the input field is active wait in
 * `early_`; the field's callback later types them in and moves finished lines to `ready_`, which
 * `DrawInput` submits after the field has been drawn. Generation numbers tell the scrollback code
 * when to measure columns again and when to follow new output.
 */
#include "console/console_dialog.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "app_options.h"
#include "ui_style/ui_badge.h"
#include "ui_style/ui_font_push.h"
#include "ui_style/ui_fonts.h"
#include "ui_style/ui_scale.h"
#include "ui_style/ui_style.h"

namespace qel::console {

namespace {

// A plain pointer that owns nothing; the dialog's destructor and `OnClose` reset it so that it
// does not outlive the dialog.
ConsoleDialog* program_console = nullptr;

constexpr ImVec4 kAccent(0.235f, 0.878f, 0.627f, 1.0f);
constexpr ImVec4 kWarning(1.0f, 0.56f, 0.18f, 1.0f);
constexpr ImVec4 kError(1.0f, 0.38f, 0.32f, 1.0f);
constexpr ImVec4 kQuiet(0.56f, 0.64f, 0.605f, 1.0f);
constexpr ImVec4 kPlain(0.9f, 0.935f, 0.915f, 1.0f);
constexpr ImVec4 kEdge(0.235f, 0.878f, 0.627f, 0.8f);

// Plain lines, and a value outside the enum, leave the switch and take the plain colour.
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

// Edits go through the callback data because ImGui works on its own state while the field is
// active. Inserting at 0 into the emptied buffer also leaves the cursor at the end of the new
// text.
void ReplaceInput(ImGuiInputTextCallbackData* data, const std::string& text) {
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, text.c_str());
}

}  // namespace

ConsoleDialog* ProgramConsoleDialog() { return program_console; }
void SetProgramConsoleDialog(ConsoleDialog* dialog) { program_console = dialog; }

ConsoleDialog::ConsoleDialog(kuv::ui::ImGuiDrawer* drawer, std::function<void(bool)> open_changed,
                             std::function<float()> pixel_height, Service& service)
    : ImGuiDialog(drawer),
      open_changed_(std::move(open_changed)),
      pixel_height_(std::move(pixel_height)),
      service_(service) {}

// The drawer deletes its dialogs without closing them.
ConsoleDialog::~ConsoleDialog() {
  // The comparison matters when another dialog has been registered since: destroying this one must
  // not unregister that one.
  if (program_console == this) program_console = nullptr;
}

void ConsoleDialog::OnClose() {
  if (program_console == this) program_console = nullptr;
}

void ConsoleDialog::SetOpen(bool open) {
  if (open == open_) return;
  open_ = open;
  focus_request_ = open;
  hint_.clear();
  if (open_changed_) open_changed_(open);
}

// The slide covers 7 units a second, so a full opening takes about 0.14 s: at `dt` 0.016 a step is
// 0.112 and nine frames finish it. Above 0.1 s the step stays at 0.7, so one long frame cannot
// jump the whole way, and a negative `dt` counts as 0. The min and max stop the slide exactly at 0
// or 1, which the test for a hidden panel in `OnDraw` relies on.
float ConsoleDialog::AdvanceSlide(float slide, bool open, float dt) {
  const float target = open ? 1.0f : 0.0f;
  const float step = dt > 0.1f ? 0.7f : 7.0f * std::max(dt, 0.0f);
  return slide < target ? std::min(target, slide + step) : std::max(target, slide - step);
}

// Replaces everything from `replace_from` to the end of the line. With "set vs", `replace_from` 4
// and the candidates "vsync_a" and "vsync_b", the common start gives "set vsync_"; with "vsync_a"
// alone it gives "set vsync_a " with a space, ready for the next argument.
std::string ApplyCompletion(std::string_view line, const Completion& completion) {
  if (completion.candidates.empty()) return std::string(line);
  const bool single = completion.candidates.size() == 1;
  std::string word = single ? completion.candidates.front() : completion.common;
  // A common start shorter than what was typed would delete the user's characters, so the line
  // stays as it is.
  if (word.size() < completion.prefix.size()) return std::string(line);
  if (word.find(' ') != std::string::npos) word = "\"" + word + "\"";
  // The minimum is taken in 64 bits before the cast, so a large offset cannot be cut down to a
  // wrong small one.
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(completion.replace_from, line.size()));
  std::string result(line.substr(0, keep));
  result += word;
  if (single) result += ' ';
  return result;
}

std::string CompletionHint(const Completion& completion) {
  if (completion.candidates.size() <= 1) return {};
  std::string hint;
  for (std::size_t i = 0; i < completion.candidates.size() && i < ConsoleDialog::kHintCandidates; ++i) {
    hint += completion.candidates[i];
    hint += "   ";
  }
  // The number in brackets is the total, not the remainder: 75 candidates show 60 names and "...
  // (75)".
  if (completion.candidates.size() > ConsoleDialog::kHintCandidates) {
    hint += "... (" + std::to_string(completion.candidates.size()) + ")";
  }
  return hint;
}

int ConsoleDialog::ConsoleInputCallback(ImGuiInputTextCallbackData* data) {
  auto& self = *static_cast<ConsoleDialog*>(data->UserData);
  // During a character-filter event ImGui supplies no text buffer, so there is nothing these two
  // could edit. Otherwise the order matters: the submitted line must go first, or the waiting
  // characters would be inserted while its selection still marks it for removal.
  if (data->EventFlag != ImGuiInputTextFlags_CallbackCharFilter) {
    self.DropSubmittedLine(data);
    self.DrainEarlyInput(data);
  }
  switch (data->EventFlag) {
    case ImGuiInputTextFlags_CallbackCompletion: {
      const std::string text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
      const Completion completion = self.service_.Complete(text);
      const std::string completed = ApplyCompletion(text, completion);
      // Unchanged text is not written back, which keeps the cursor where the user left it.
      if (completed != text) ReplaceInput(data, completed);
      self.hint_ = CompletionHint(completion);
      break;
    }
    case ImGuiInputTextFlags_CallbackHistory: {
      std::optional<std::string> entry;
      if (data->EventKey == ImGuiKey_UpArrow) entry = self.service_.HistoryPrevious();
      if (data->EventKey == ImGuiKey_DownArrow) entry = self.service_.HistoryNext();
      // Without an entry from the history the line stays as typed.
      if (entry) ReplaceInput(data, *entry);
      break;
    }
    // Returning 1 makes ImGui discard the character; 0 lets it through.
    case ImGuiInputTextFlags_CallbackCharFilter:
      // The toggle key never types into the line.
      return data->EventChar == '`' || data->EventChar == '~' ? 1 : 0;
    case ImGuiInputTextFlags_CallbackEdit:
      self.hint_.clear();
      break;
    default:
      break;
  }
  return 0;
}

void ConsoleDialog::OnDraw(ImGuiIO& io) {
  // The slide also advances while the console is closed, so the panel glides out. At 0 nothing
  // more is done for the frame, and the scrollback copy is not refreshed either.
  slide_ = AdvanceSlide(slide_, open_, io.DeltaTime);
  if (slide_ <= 0.0f) return;
  // The stored generation is what `DrawScrollback` compares with to notice that `lines_` has
  // changed.
  seen_generation_ = service_.CopyScrollback(seen_generation_, lines_, Service::kScrollbackLimit);

  const float pixels = pixel_height_ ? pixel_height_() : 0.0f;
  const UiScalePair pair = ComputeUiScale(pixels, io.DisplaySize.y, FLAGS_qel_menu_scale_storage_());
  scale_ = pair.ui_scale;
  ratio_ = pair.pixel_ratio;
  const UiStyleScope styled(scale_);

  const float height = std::floor(io.DisplaySize.y * 0.46f);
  const float hidden = 1.0f - slide_;
  // Squaring the hidden part makes the panel slow down as it settles open. On a display 1080 high
  // the panel is 496 high, and at slide 0.5 it sits at -496 * 0.25 = -124.
  ImGui::SetNextWindowPos(ImVec2(0.0f, -height * hidden * hidden), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x, height), ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(0.93f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0f * scale_, 8.0f * scale_));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f * scale_, 4.0f * scale_));
  constexpr ImGuiWindowFlags kFlags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
      ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
  // The input line can take the keyboard only in the focused window.
  if (open_ && focus_request_) ImGui::SetNextWindowFocus();
  if (ImGui::Begin("##qel_console", nullptr, kFlags)) {
    DrawConsoleStatus();
    const bool font_pushed = PushConsoleFont();
    // Measured after the console font is pushed, since the frame and line heights depend on it.
    // The scrollback gives up this much height to the input line and, when there is a hint, to
    // about two lines of it.
    float below = ImGui::GetFrameHeightWithSpacing();
    if (!hint_.empty()) below += 2.2f * ImGui::GetTextLineHeightWithSpacing();
    DrawScrollback(below);
    if (!hint_.empty()) {
      ImGui::PushStyleColor(ImGuiCol_Text, kQuiet);
      ImGui::TextWrapped("%s", hint_.c_str());
      ImGui::PopStyleColor();
    }
    DrawInput(io);
    if (open_ && io.KeyCtrl && ImGui::IsKeyPressed(ImGuiKey_L, false)) service_.ClearScrollback();
    if (font_pushed) PopUiFont();
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, min.y + size.y - 1.0f),
                                        ImVec2(min.x + size.x, min.y + size.y - 1.0f), ImGui::GetColorU32(kEdge),
                                        2.0f * scale_);
  }
  // `End` is due even when `Begin` returns false, so it stands outside the block. The count passed
  // to `PopStyleVar` must match the pushes above.
  ImGui::End();
  ImGui::PopStyleVar(4);
}

void ConsoleDialog::DrawConsoleStatus() {
  const Status status = service_.GetStatus();
  UiFontScope font(UiTextRole::Small, {scale_, ratio_});
  ImGui::TextColored(kAccent, "QELVANE CONSOLE");
  std::string text = "tick " + std::to_string(status.tick);
  text += status.in_mission ? "   in mission" : "   no mission";
  if (!status.engine_seen) text += "   engine not running yet";
  if (status.queued != 0) text += "   " + std::to_string(status.queued) + " queued";
  if (status.scripts != 0) text += "   " + std::to_string(status.scripts) + " script(s)";
  ImGui::SameLine();
  ImGui::TextDisabled("%s", text.c_str());
  if (status.cheats_used) {
    ImGui::SameLine();
    DrawBadge("CHEATS USED", kWarning, false, scale_);
  }
}

// Returns false when there is no font to push; the caller pops only after true, which keeps the
// font stack balanced.
bool ConsoleDialog::PushConsoleFont() {
  const float size = 16.0f * scale_;
  ImFont* font = nullptr;
  float drawn = size;
  if (UiFonts.console_fonts_loaded) {
    const float physical = size * ratio_;
    // The font is chosen by its size in physical pixels but drawn at the logical size. With scale
    // 1 and ratio 1.25, 16 becomes 20 physical pixels and picks index 2, while `drawn` stays 16.
    font = UiFonts.console[physical <= 15.0f ? 0 : physical <= 18.0f ? 1 : physical <= 22.0f ? 2 : 3];
  } else {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    font = atlas != nullptr && !atlas->Fonts.empty() ? atlas->Fonts[0] : nullptr;
    // The fallback font is drawn at a whole size of at least 13.
    drawn = std::max(13.0f, std::round(size));
  }
  if (font == nullptr) return false;
  PushUiFontAt(font, drawn);
  return true;
}

// A column past the end of the text is clamped, so the whole text counts as the first column. For
// "get     Print" with column 8 the result is "get". The view points into `line.text` and is valid
// only as long as that string is unchanged.
std::string_view ConsoleDialog::FirstColumn(const ScrollbackLine& line) {
  std::string_view first = std::string_view(line.text).substr(0, std::min<std::size_t>(line.column, line.text.size()));
  while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
  return first;
}

float ConsoleDialog::SecondColumnX(const std::vector<ScrollbackLine>& lines,
                                   const std::function<float(std::string_view)>& width) {
  // The negative start tells "no line has two columns" apart from a first column that is empty and
  // measures 0.
  float widest = -1.0f;
  for (const ScrollbackLine& line : lines) {
    if (line.column != 0) widest = std::max(widest, width(FirstColumn(line)));
  }
  return widest < 0.0f ? 0.0f : widest + width("  ");
}

void ConsoleDialog::DrawScrollback(float below) {
  ImGui::BeginChild("##scrollback", ImVec2(0.0f, -below), false, ImGuiWindowFlags_HorizontalScrollbar);
  // Columns padded with spaces stand straight only in a fixed-width font:
  // they are placed by measured widths instead.
  if (column_generation_ != seen_generation_ || column_font_size_ != ImGui::GetFontSize()) {
    // Every two-column line is measured here, not just the visible ones, so the result is kept
    // until the lines or the font size change.
    column_x_ = SecondColumnX(lines_, [](std::string_view text) {
      return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    });
    column_generation_ = seen_generation_;
    column_font_size_ = ImGui::GetFontSize();
  }
  if (open_) {
    // A page is 0.8 of the visible height, so some lines stay in view as a point of reference.
    const float page = ImGui::GetWindowHeight() * 0.8f;
    if (ImGui::IsKeyPressed(ImGuiKey_PageUp, true)) ImGui::SetScrollY(ImGui::GetScrollY() - page);
    if (ImGui::IsKeyPressed(ImGuiKey_PageDown, true)) ImGui::SetScrollY(ImGui::GetScrollY() + page);
  }
  // The clipper works out which rows are visible from one common row height, so each scrollback
  // line has to take exactly one row. The two-column branch stays on its row through `SameLine`.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(lines_.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const ScrollbackLine& line = lines_[static_cast<std::size_t>(i)];
      ImGui::PushStyleColor(ImGuiCol_Text, SeverityColour(line.severity));
      // A column equal to the text's length is still valid and draws an empty second part; one
      // beyond it falls back to drawing the text whole.
      if (line.column != 0 && line.column <= line.text.size()) {
        const float start = ImGui::GetCursorPosX();
        const std::string_view first = FirstColumn(line);
        ImGui::TextUnformatted(first.data(), first.data() + first.size());
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::SetCursorPosX(start + column_x_);
        ImGui::TextUnformatted(line.text.data() + line.column, line.text.data() + line.text.size());
      } else {
        ImGui::TextUnformatted(line.text.data(), line.text.data() + line.text.size());
      }
      ImGui::PopStyleColor();
    }
  }
  // `stick_to_bottom_` still holds the answer from before the new lines were drawn. A user who was
  // at the bottom follows the output, and one who had scrolled up stays there. It is worked out
  // afresh only afterwards, with one line's height of tolerance.
  if (seen_generation_ != drawn_generation_) {
    if (stick_to_bottom_) ImGui::SetScrollHereY(1.0f);
    drawn_generation_ = seen_generation_;
  }
  stick_to_bottom_ = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - ImGui::GetTextLineHeightWithSpacing();
  ImGui::EndChild();
}

// What the line cannot take yet (the frames before the field is active)
// waits here, so the first keys after opening are not lost. The toggle's
// characters and control characters never type, as in the field's filter.
void ConsoleDialog::QueueEarlyInput(ImGuiIO& io) {
  // Ctrl alone marks a shortcut such as Ctrl+L, whereas Ctrl together with Alt is how AltGr
  // arrives on many keyboard layouts and does type characters.
  if (io.KeyCtrl && !io.KeyAlt) return;
  for (const ImWchar c : io.InputQueueCharacters) {
    if (c < 0x20 || c == 0x7F || c == '`' || c == '~') continue;
    // The queue stops at `kInputBytes` entries; further characters are dropped.
    if (early_.size() < kInputBytes) early_.push_back(static_cast<unsigned int>(c));
  }
  // The characters are taken out of ImGui's queue so that a field drawn later in this frame cannot
  // type them a second time.
  io.InputQueueCharacters.resize(0);
  // Enter is read as a key because the loop above skips control characters. It is queued after the
  // characters of the same frame, so it ends the line they belong to.
  if (ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false)) {
    if (early_.size() < kInputBytes) early_.push_back('\n');
  }
}

// The active field takes the waiting input at its cursor; a waiting Enter
// submits the line as it stands then.
void ConsoleDialog::DrainEarlyInput(ImGuiInputTextCallbackData* data) {
  if (early_.empty()) return;
  // As typed keys do, the first one replaces a selection.
  const int from = std::min(data->SelectionStart, data->SelectionEnd);
  const int to = std::max(data->SelectionStart, data->SelectionEnd);
  if (from != to) {
    data->DeleteChars(from, to - from);
    data->CursorPos = from;
  }
  // With "help", Enter, "get" waiting in an empty field, "help" goes to `ready_` and "get" remains
  // in the field. Lines are only collected here, since this runs inside the field's own callback;
  // `DrawInput` submits them once the field is done.
  for (const unsigned int c : early_) {
    if (c == '\n') {
      ready_.emplace_back(data->Buf, static_cast<std::size_t>(data->BufTextLen));
      data->DeleteChars(0, data->BufTextLen);
      continue;
    }
    // Room for the longest UTF-8 sequence of four bytes and the terminator.
    char utf8[5] = {};
    ImTextCharToUtf8(utf8, c);
    // Inserting at the cursor also moves the cursor on, so the characters land in the order they
    // were typed.
    data->InsertChars(data->CursorPos, utf8);
  }
  early_.clear();
  data->SelectionStart = data->SelectionEnd = data->CursorPos;
}

// After Enter the field stays active with the submitted line selected; the
// next event of the field drops that line unless a typed key replaced it.
void ConsoleDialog::DropSubmittedLine(ImGuiInputTextCallbackData* data) {
  if (!clear_submitted_) return;
  clear_submitted_ = false;
  const int from = std::min(data->SelectionStart, data->SelectionEnd);
  const int to = std::max(data->SelectionStart, data->SelectionEnd);
  // A selection over the whole text is the sign that the submitted line is still untouched. Had a
  // key replaced it, the selection would be gone and the new text must stay.
  if (data->BufTextLen > 0 && from == 0 && to == data->BufTextLen) data->DeleteChars(0, data->BufTextLen);
}

void ConsoleDialog::SubmitLine(const std::string& line) {
  hint_.clear();
  // Submitting a line goes back to following the output, even if the user had scrolled up, so its
  // result comes into view.
  stick_to_bottom_ = true;
  service_.Submit(line, "console");
}

void ConsoleDialog::DrawInput(ImGuiIO& io) {
  ImGui::TextColored(kAccent, "]");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-1.0f);
  // The label and the ID stack must be the same as for the `InputText` below, or the comparison
  // with the active ID would miss the field.
  const ImGuiID id = ImGui::GetID("##input");
  // Once the field has lost the keyboard the pending removal is void; kept, it could later delete
  // a line the user had selected in full.
  if (ImGui::GetActiveID() != id) clear_submitted_ = false;
  if (open_ && ImGui::GetActiveID() != id) {
    QueueEarlyInput(io);
    // Typing at an inactive field (after a click elsewhere) gives it the
    // keyboard back.
    if (!early_.empty()) focus_request_ = true;
  }
  if (open_ && focus_request_) {
    ImGui::SetKeyboardFocusHere();
    focus_request_ = false;
  }
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCompletion |
                              ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackCharFilter |
                              ImGuiInputTextFlags_CallbackEdit;
  // The other callbacks wait for a key or an edit. Waiting input and the removal of a submitted
  // line must happen without one, so the per-frame callback is requested while either is pending.
  if (!early_.empty() || clear_submitted_) flags |= ImGuiInputTextFlags_CallbackAlways;
  // While the panel slides out the field is still drawn but accepts no input.
  ImGui::BeginDisabled(!open_);
  // Enter keeps the field active in the same frame (the setting is the
  // context's; other dialogs keep theirs).
  const bool keep_active = io.ConfigInputTextEnterKeepActive;
  io.ConfigInputTextEnterKeepActive = true;
  const bool entered = ImGui::InputText("##input", input_, kInputBytes, flags, &ConsoleInputCallback, this);
  io.ConfigInputTextEnterKeepActive = keep_active;
  ImGui::EndDisabled();
  // These lines were finished by an Enter that waited, so they go to the service before a line
  // entered in this frame.
  for (const std::string& line : ready_) SubmitLine(line);
  ready_.clear();
  if (entered) {
    const std::string line(input_);
    // Clearing `input_` is not enough while the field is active, because ImGui keeps its own copy
    // of the text; `clear_submitted_` has that copy emptied at the field's next event.
    input_[0] = '\0';
    clear_submitted_ = true;
    SubmitLine(line);
  }
}

}  // namespace qel::console
