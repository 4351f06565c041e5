#pragma once

// The world producer's pass animations as each guest thread saw them: every
// producer call numbered on its thread, the latest one per owner, most
// recent first. A pass that took its animation from a producer keeps that
// producer; a material audit that finds the pass's values differing can then
// tell whether a newer producer has run for the owner since.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "native_graphics/bridge/scene/native_producer_records.h"

namespace qel::native {

struct NativeAnimationProducer {
  std::uint32_t owner = 0;
  NativeScenePassAnimation animation;
  // The producer call's number on its thread; the first is 1.
  std::uint64_t counter = 0;
  bool operator==(const NativeAnimationProducer&) const = default;
};

class NativeAnimationProducerRecord final {
 public:
  // Owners remembered; the least recent one goes first.
  static constexpr std::size_t kOwners = 8;

  // A producer call for `owner` read `animation`: it becomes the owner's
  // latest and the most recent.
  const NativeAnimationProducer& Note(std::uint32_t owner, NativeScenePassAnimation animation);
  const NativeAnimationProducer* Latest(std::uint32_t owner) const;
  // The most recent producer call, of any owner.
  const NativeAnimationProducer* MostRecent() const;
  // One entry per owner, most recent first.
  std::span<const NativeAnimationProducer> Recent() const { return recent_; }

 private:
  std::vector<NativeAnimationProducer> recent_;
  std::uint64_t counter_ = 0;
};

// The calling guest thread's record.
NativeAnimationProducerRecord& ThisThreadAnimationProducers();

// What the audit compares after a first difference: the owner's latest
// producer when it is another than the one the pass selected, else none.
std::optional<NativeAnimationProducer> NewerAnimationProducer(const NativeAnimationProducerRecord& record,
                                                              const NativeAnimationProducer& selected);

}  // namespace qel::native
