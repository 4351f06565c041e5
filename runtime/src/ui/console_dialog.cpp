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
    if (ImGui::BeginChild("##log_lines", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar)) {
      const std::string_view filter(filter_.data());
      const bool filtered = minimum_level_ > 0 || !filter.empty();
      const auto draw_line = [](const Line& line) {
        ImGui::PushStyleColor(ImGuiCol_Text, LevelColor(line.level));
        ImGui::TextUnformatted(line.text.data(), line.text.data() + line.text.size());
        ImGui::PopStyleColor();
      };
      if (filtered) {
        for (const Line& line : lines_) {
          if (line.level < minimum_level_) continue;
          if (!filter.empty() && !ContainsIgnoreCase(line.text, filter)) continue;
          draw_line(line);
        }
      } else {
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(lines_.size()));
        while (clipper.Step()) {
          for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
            draw_line(lines_[static_cast<std::size_t>(i)]);
        }
      }
      if (follow_newest_ && ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
  }
  ImGui::End();
}

}  // namespace kuv::ui
