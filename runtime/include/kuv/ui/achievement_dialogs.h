#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "kuv/ui/imgui_drawer.h"

namespace kuv {
class Runtime;
namespace system {
class AchievementManager;
struct AchievementEvent;
}
}  // namespace kuv

namespace kuv::ui {

class ImmediateDrawer;

// The title's achievements. Until the kernel's achievement manager exists
// it lists none.
class AchievementsOverlayDialog final : public ImGuiDialog {
 public:
  AchievementsOverlayDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate_drawer, Runtime* runtime,
                            system::AchievementManager* manager);

  ImmediateDrawer* immediate_drawer() const { return immediate_drawer_; }
  Runtime* runtime() const { return runtime_; }
  system::AchievementManager* manager() const { return manager_; }

 protected:
  void OnDraw(ImGuiIO& io) override;

 private:
  ImmediateDrawer* immediate_drawer_;
  Runtime* runtime_;
  system::AchievementManager* manager_;
};

// Shows each unlocked achievement for a few seconds in a corner, one after
// the other; draws nothing while there is none.
class AchievementToastDialog final : public ImGuiDialog {
 public:
  static constexpr std::chrono::milliseconds kShowTime{5000};

  AchievementToastDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate_drawer, Runtime* runtime);

  ImmediateDrawer* immediate_drawer() const { return immediate_drawer_; }
  Runtime* runtime() const { return runtime_; }

  // Any thread (the achievement manager's notifications).
  void ShowAchievement(std::string title, std::string description);
  // The achievement manager's notification.
  void ReceiveEvent(const system::AchievementEvent& event);
  std::size_t pending_count() const;

 protected:
  void OnDraw(ImGuiIO& io) override;

 private:
  struct Toast {
    std::string title;
    std::string description;
  };

  ImmediateDrawer* immediate_drawer_;
  Runtime* runtime_;
  mutable std::mutex mutex_;
  std::deque<Toast> pending_;
  // UI thread only.
  std::optional<Toast> current_;
  std::chrono::steady_clock::time_point current_since_;
};

}  // namespace kuv::ui
