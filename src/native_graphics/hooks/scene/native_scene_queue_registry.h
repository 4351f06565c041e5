#pragma once

// The native scene queues of one frame dispatch: per guest scene queue (a
// static group), the instance keys the gather selected for it, in the order
// selected. The scene queue override takes a group's keys when the guest
// hands it the group; whatever is left when the owner's world dispatch ends
// goes back to the caller of Take.

#include <cstdint>
#include <utility>
#include <vector>

namespace qel::native {

class GuestReader;

class NativeSceneQueueRegistry final {
 public:
  bool collecting() const { return collecting_; }
  void set_collecting(bool collecting) { collecting_ = collecting; }

  void Append(std::uint32_t group, std::uint32_t key);
  // Whether the group already has a native queue in this registry.
  bool HasQueue(std::uint32_t group) const;
  // The group's keys, removed from the registry (empty when none).
  std::vector<std::uint32_t> TakeNativeSceneQueue(std::uint32_t group);
  // Every group's keys in first-append order; the registry is left empty.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> TakeAll();
  // Links every entry into its group's guest queue, groups in ascending
  // address order, each entry in append order to the queue's front (entry
  // +4 = the group's +4, then the group's +4 = the entry), as the guest's
  // own enqueue would have; the registry is left empty. Every store is
  // validated; "guest shader reference overflow" past 2^32.
  void WriteBack(const GuestReader& reader);
  bool empty() const { return queues_.empty(); }
  // The groups with a queue, in first-append order.
  std::vector<std::uint32_t> Groups() const {
    std::vector<std::uint32_t> groups;
    for (const auto& queue : queues_) groups.push_back(queue.first);
    return groups;
  }
  std::size_t entry_count() const;

 private:
  std::vector<std::uint32_t>& Entry(std::uint32_t group);

  bool collecting_ = true;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> queues_;
  // The group last appended to: a LOD's parts usually share one.
  std::size_t last_ = 0;
};

// The checked append of the enqueue paths: "invalid native scene queue
// append" for object 0, group 0 or a registry no longer collecting (its
// lists went back to the guest's queues).
void AppendNativeSceneQueue(NativeSceneQueueRegistry& queues, std::uint32_t group, std::uint32_t object);

}  // namespace qel::native
