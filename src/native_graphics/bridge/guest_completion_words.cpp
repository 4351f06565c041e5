/*
 * Publishes a native queue's progress to the guest. It polls the queue, drops out when nothing new
 * has completed, then finds the guest's two words through a pointer in the queue object. The last
 * written sequence is kept per queue object, so repeated polls cause no further guest stores.
 */
#include "native_graphics/bridge/guest_completion_words.h"

#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_page_epoch_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"

namespace qel::native {

void WriteCompletionWordLocked(const GuestReader& reader, GuestCompletionWords& words, std::uint32_t queue_object,
                               bool flush) {
  const auto found = words.queues.find(queue_object);
  if (found == words.queues.end() || !found->second) {
    throw std::runtime_error("native completion has no submitted queue");
  }
  const std::optional<std::uint32_t> sequence = found->second->Poll(flush);
  if (!sequence) return;
  const auto written = words.written.find(queue_object);
  if (written != words.written.end() && written->second == *sequence) return;
  // 0xFFFFD5F0 + 0x2A10 is exactly 2^32, the first sum that would wrap to 0.
  if (queue_object >= 0xFFFFD5F0u) throw std::runtime_error("guest shader reference overflow");
  const std::uint32_t target =
      kuv::LoadBE32(ThisThreadGuestPages().Read(reader, queue_object + kGuestCompletionWordField, 4));
  // From 0xFFFFFFFC on, target + 4 for the value word would wrap.
  if (target >= 0xFFFFFFFCu) throw std::runtime_error("guest shader reference overflow");
  const std::optional<std::uint32_t> value = found->second->LastCompletedValue();
  if (!value) throw std::runtime_error("native completion has no completed value");
  // Both destinations are checked before the first store.
  std::uint8_t* sequence_word = ThisThreadGuestPages().Write(reader, target, 4, 4);
  std::uint8_t* value_word = ThisThreadGuestPages().Write(reader, target + 4, 4, 4);
  ExchangeGuestU32(value_word, *value);
  ExchangeGuestU32(sequence_word, *sequence);
  // Recorded only after both stores, so a throw above leaves the old entry and the same sequence
  // is tried again.
  if (written != words.written.end()) {
    written->second = *sequence;
  } else {
    words.written.emplace(queue_object, *sequence);
  }
}

}  // namespace qel::native
