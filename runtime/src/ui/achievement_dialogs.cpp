#include "kuv/ui/achievement_dialogs.h"

#include <imgui.h>
#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/system/achievement_manager.h"

namespace kuv::ui {

AchievementsOverlayDialog::AchievementsOverlayDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate_drawer,
                                                     Runtime* runtime, system::AchievementManager* manager)
    : ImGuiDialog(drawer), immediate_drawer_(immediate_drawer), runtime_(runtime), manager_(manager) {}

void AchievementsOverlayDialog::OnDraw(ImGuiIO& io) {
  const float scale = imgui_drawer() ? imgui_drawer()->ui_style().scale : 1.0f;
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_FirstUseEver,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(420.0f * scale, 300.0f * scale), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Achievements", nullptr, ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::TextUnformatted("No achievements");
  }
  ImGui::End();
}

AchievementToastDialog::AchievementToastDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate_drawer, Runtime* runtime)
    : ImGuiDialog(drawer), immediate_drawer_(immediate_drawer), runtime_(runtime) {}

void AchievementToastDialog::ShowAchievement(std::string title, std::string description) {
  std::lock_guard lock(mutex_);
  pending_.push_back({std::move(title), std::move(description)});
}

void AchievementToastDialog::ReceiveEvent(const system::AchievementEvent& event) {
  ShowAchievement(event.title, event.description);
}

std::size_t AchievementToastDialog::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void AchievementToastDialog::OnDraw(ImGuiIO& io) {
  const auto now = std::chrono::steady_clock::now();
  if (current_ && now - current_since_ >= kShowTime) current_.reset();
  if (!current_) {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return;
    current_ = std::move(pending_.front());
    pending_.pop_front();
    current_since_ = now;
    if (const auto logger = GetLogger("core")) {
      logger->info("Achievement unlocked: {} ({})", current_->title, current_->description);
    }
  }
  const float scale = imgui_drawer() ? imgui_drawer()->ui_style().scale : 1.0f;
  const float alpha = imgui_drawer() ? imgui_drawer()->ui_style().overlay_alpha : 0.85f;
  const float margin = 16.0f * scale;
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x - margin, io.DisplaySize.y - margin), ImGuiCond_Always,
                          ImVec2(1.0f, 1.0f));
  ImGui::SetNextWindowBgAlpha(alpha);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                      ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs;
  if (ImGui::Begin("##kuv_achievement_toast", nullptr, kFlags)) {
    ImGui::TextUnformatted("Achievement unlocked");
    ImGui::Separator();
    ImGui::TextUnformatted(current_->title.c_str());
    if (!current_->description.empty()) ImGui::TextUnformatted(current_->description.c_str());
  }
  ImGui::End();
}

}  // namespace kuv::ui
