#pragma once

// The guest kernel's achievements: which ones each user has unlocked, and
// the notifications of new unlocks. A notification posted while nobody
// listens waits in the queue for the first callback.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace kuv::system {

struct AchievementEvent {
  std::uint32_t user_index = 0;
  std::uint32_t achievement_id = 0;
  std::string title;
  std::string description;
};

class AchievementManager final {
 public:
  using NotificationCallback = std::function<void(const AchievementEvent&)>;

  // Answers the callback's id (never 0); queued notifications are handed to
  // it at once. Any thread; callbacks run on the posting thread, never under
  // the manager's lock.
  std::uint64_t RegisterNotificationCallback(NotificationCallback callback);
  void UnregisterCallback(std::uint64_t id);

  // Unlocks the user's achievement and notifies once; false when it was
  // already unlocked.
  bool Unlock(std::uint32_t user_index, std::uint32_t achievement_id);
  bool IsUnlocked(std::uint32_t user_index, std::uint32_t achievement_id) const;
  std::size_t queued_count() const;

 private:
  void Deliver(std::unique_lock<std::mutex> lock);

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, NotificationCallback> callbacks_;
  std::set<std::pair<std::uint32_t, std::uint32_t>> unlocked_;
  std::deque<AchievementEvent> queue_;
  // Serialises deliveries so that notifications arrive in posting order.
  std::mutex delivery_;
};

}  // namespace kuv::system
