#include "kuv/ui/console_dialog.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include <imgui.h>

#include "kuv/log_capture_sink.h"

namespace kuv::ui {
namespace {

constexpr const char* kLevelNames[] = {"trace", "debug", "info", "warning", "error", "critical"};

ImVec4 LevelColor(int level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return ImVec4(0.6f, 0.6f, 0.6f, 1.0f);
    case spdlog::level::warn:
      return ImVec4(1.0f, 0.8f, 0.3f, 1.0f);
    case spdlog::level::err:
    case spdlog::level::critical:
      return ImVec4(1.0f, 0.4f, 0.4f, 1.0f);
    default:
      return ImVec4(0.9f, 0.9f, 0.9f, 1.0f);
  }
}

bool ContainsIgnoreCase(std::string_view text, std::string_view needle) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

}  // namespace

ConsoleDialog::ConsoleDialog(ImGuiDrawer* drawer, std::shared_ptr<LogCaptureSink> sink)
    : ImGuiDialog(drawer), sink_(std::move(sink)) {}

ConsoleDialog::~ConsoleDialog() = default;

void ConsoleDialog::Refresh() {
  if (!sink_) return;
  std::lock_guard lock(sink_->ring_mutex);
  const std::uint64_t total = sink_->total;
  if (total == seen_total_) return;
  const std::uint64_t oldest = total - sink_->count;
  // Record number n (counted since the sink began) sits `total - n` slots
  // behind `head`.
  for (std::uint64_t n = std::max(seen_total_, oldest); n < total; ++n) {
    const std::uint64_t slot = (sink_->head + LogCaptureSink::kCapacity - (total - n)) % LogCaptureSink::kCapacity;
    const LogCaptureSink::Entry& entry = sink_->entries[slot];
    lines_.push_back({static_cast<int>(entry.level), entry.logger, entry.text});
  }
  seen_total_ = total;
  while (lines_.size() > LogCaptureSink::kCapacity) lines_.pop_front();
}

bool ConsoleDialog::Shown(const Line& line) const {
  const std::string_view filter(filter_.data());
  return line.level >= minimum_level_ && (filter.empty() || ContainsIgnoreCase(line.text, filter));
}

float ConsoleDialog::DrawWrappedLines(float top, float bottom) {
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // Lines out of view are skipped as one empty item each run.
  float y = 0.0f;
  float skipped = 0.0f;
  const auto skip = [&] {
    if (skipped > 0.0f) ImGui::Dummy(ImVec2(0.0f, skipped - spacing));
    skipped = 0.0f;
  };
  ImGui::PushTextWrapPos(0.0f);
  for (Line& line : lines_) {
    if (!Shown(line)) continue;
    if (line.wrapped_at != width) {
      line.height = ImGui::CalcTextSize(line.text.data(), line.text.data() + line.text.size(), false, width).y + spacing;
      line.wrapped_at = width;
    }
    if (y + line.height < top || y > bottom) {
      skipped += line.height;
    } else {
      skip();
      ImGui::PushStyleColor(ImGuiCol_Text, LevelColor(line.level));
      ImGui::TextUnformatted(line.text.data(), line.text.data() + line.text.size());
      ImGui::PopStyleColor();
    }
    y += line.height;
  }
  skip();
  ImGui::PopTextWrapPos();
  return y;
}

void ConsoleDialog::OnDraw(ImGuiIO& io) {
  Refresh();
  const float scale = imgui_drawer() ? imgui_drawer()->ui_style().scale : 1.0f;
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.05f, io.DisplaySize.y * 0.05f), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(760.0f * scale, 420.0f * scale), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Log console", nullptr, ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::SetNextItemWidth(120.0f * scale);
    ImGui::Combo("Level", &minimum_level_, kLevelNames, IM_ARRAYSIZE(kLevelNames));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(200.0f * scale);
    ImGui::InputText("Filter", filter_.data(), filter_.size());
    ImGui::SameLine();
    ImGui::Checkbox("Follow", &follow_newest_);
    ImGui::SameLine();
    if (ImGui::Button("Clear")) lines_.clear();
    ImGui::Separator();
    if (ImGui::BeginChild("##log_lines", ImVec2(0.0f, 0.0f), false)) {
      const float top = ImGui::GetScrollY();
      DrawWrappedLines(top, top + ImGui::GetWindowHeight());
      if (follow_newest_ && ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
  }
  ImGui::End();
}

}  // namespace kuv::ui
