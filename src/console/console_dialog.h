#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_service.h"
#include "kuv/ui/imgui_drawer.h"

struct ImGuiInputTextCallbackData;

namespace qel::console {

// The in-game console: a full-width panel sliding down from the top edge
// with the service's scrollback, a status line, the completion hint and
// the input line. Holds no console state beyond what it shows. UI thread.
class ConsoleDialog final : public kuv::ui::ImGuiDialog {
 public:
  static constexpr std::size_t kInputBytes = 1024;
  static constexpr std::size_t kHintCandidates = 60;

  ConsoleDialog(kuv::ui::ImGuiDrawer* drawer, std::function<void(bool)> open_changed,
                std::function<float()> pixel_height, Service& service = Service::Instance());
  ~ConsoleDialog() override;

  bool open() const { return open_; }
  // The only way in or out; the callback runs once per change.
  void SetOpen(bool open);

  float slide() const { return slide_; }
  float ui_scale() const { return scale_; }
  const std::string& hint() const { return hint_; }
  const char* input() const { return input_; }

  // The slide one frame of `dt` seconds moves towards `open`.
  static float AdvanceSlide(float slide, bool open, float dt);
  // Where the second columns of the lines start, from the start of a line:
  // past the widest first column (trailing blanks left out) as `width`
  // measures it, and two spaces. 0 when no line has two columns.
  static float SecondColumnX(const std::vector<ScrollbackLine>& lines,
                             const std::function<float(std::string_view)>& width);
  // The first column of a two-column line, without its padding.
  static std::string_view FirstColumn(const ScrollbackLine& line);

 protected:
  void OnClose() override;
  void OnDraw(ImGuiIO& io) override;

 private:
  static int ConsoleInputCallback(ImGuiInputTextCallbackData* data);
  void DrawConsoleStatus();
  bool PushConsoleFont();
  void DrawScrollback(float below);
  void DrawInput(ImGuiIO& io);
  void QueueEarlyInput(ImGuiIO& io);
  void DrainEarlyInput(ImGuiInputTextCallbackData* data);
  void DropSubmittedLine(ImGuiInputTextCallbackData* data);
  void SubmitLine(const std::string& line);

  std::function<void(bool)> open_changed_;
  std::function<float()> pixel_height_;
  Service& service_;
  bool open_ = false;
  bool focus_request_ = false;
  bool stick_to_bottom_ = true;
  float slide_ = 0.0f;
  char input_[kInputBytes] = {};
  std::vector<ScrollbackLine> lines_;
  std::uint64_t seen_generation_ = 0;
  std::uint64_t drawn_generation_ = 0;
  // SecondColumnX of `lines_` at `column_generation_` in this font size.
  float column_x_ = 0.0f;
  std::uint64_t column_generation_ = ~0ull;
  float column_font_size_ = 0.0f;
  std::string hint_;
  // Characters (and Enter as '\n') that came before the field was active.
  std::vector<unsigned int> early_;
  // Lines a waiting Enter completed, submitted after the field's draw.
  std::vector<std::string> ready_;
  bool clear_submitted_ = false;
  float scale_ = 1.0f;
  float ratio_ = 1.0f;
};

// The line after Tab: the single candidate (and a space) or the common
// start, quoted when it holds a space.
std::string ApplyCompletion(std::string_view line, const Completion& completion);
// The candidates shown above the input line; empty for one or none.
std::string CompletionHint(const Completion& completion);

// The program's console window; null before it is created and after it is
// destroyed. UI thread only.
ConsoleDialog* ProgramConsoleDialog();
void SetProgramConsoleDialog(ConsoleDialog* dialog);

}  // namespace qel::console
