/*
 * Keeps a thread's producer calls in a small vector, newest first, so lookups are short scans from
 * the front. NewerAnimationProducer then compares call numbers to tell whether an owner has run
 * again.
 */
#include "native_graphics/bridge/scene/native_animation_producers.h"

#include <algorithm>

#include "kuv/thread/thread_slot.h"

namespace qel::native {

// The returned reference, like the pointers from the lookups, holds only until the next call,
// which shifts the vector.
const NativeAnimationProducer& NativeAnimationProducerRecord::Note(std::uint32_t owner,
                                                                   NativeScenePassAnimation animation) {
  // An owner already listed is moved, not added, so only a ninth distinct owner evicts the last
  // entry.
  const auto same = std::ranges::find(recent_, owner, &NativeAnimationProducer::owner);
  if (same != recent_.end()) {
    recent_.erase(same);
  } else if (recent_.size() >= kOwners) {
    recent_.pop_back();
  }
  recent_.insert(recent_.begin(), NativeAnimationProducer{owner, animation, ++counter_});
  return recent_.front();
}

const NativeAnimationProducer* NativeAnimationProducerRecord::Latest(std::uint32_t owner) const {
  const auto found = std::ranges::find(recent_, owner, &NativeAnimationProducer::owner);
  return found == recent_.end() ? nullptr : &*found;
}

const NativeAnimationProducer* NativeAnimationProducerRecord::MostRecent() const {
  return recent_.empty() ? nullptr : &recent_.front();
}

NativeAnimationProducerRecord& ThisThreadAnimationProducers() {
  static kuv::thread::ThreadSlot<NativeAnimationProducerRecord> record;
  return record.Get();
}

std::optional<NativeAnimationProducer> NewerAnimationProducer(const NativeAnimationProducerRecord& record,
                                                              const NativeAnimationProducer& selected) {
  const NativeAnimationProducer* latest = record.Latest(selected.owner);
  // Numbers are comparable only within one record; an owner evicted since also gives none.
  if (latest == nullptr || latest->counter == selected.counter) return std::nullopt;
  return *latest;
}

}  // namespace qel::native
