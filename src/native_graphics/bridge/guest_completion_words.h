#pragma once

// Advances the guest's completion words for one guest queue object from the
// native queue submitted for it: value first, then sequence, each one atomic
// exchange, so a guest thread that sees the new sequence sees its value.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace qel::native {

class GuestReader;

// What the words need of a native completion queue.
class GuestCompletionSource {
 public:
  virtual ~GuestCompletionSource() = default;
  // Retires completed submissions in order; the last completed sequence.
  virtual std::optional<std::uint32_t> Poll(bool flush) = 0;
  virtual std::optional<std::uint32_t> LastCompletedValue() const = 0;
};

// The bridge's two maps, keyed by the guest queue object's address.
struct GuestCompletionWords {
  std::map<std::uint32_t, std::shared_ptr<GuestCompletionSource>> queues;
  std::map<std::uint32_t, std::uint32_t> written;
};

// Offset of the completion-word address inside the guest queue object.
inline constexpr std::uint32_t kGuestCompletionWordField = 0x2A10;

// Throws "native completion has no submitted queue" and "guest shader
// reference overflow" (checked before any word is written). The caller
// holds the bridge lock.
void WriteCompletionWordLocked(const GuestReader& reader, GuestCompletionWords& words, std::uint32_t queue_object,
                               bool flush);

}  // namespace qel::native
