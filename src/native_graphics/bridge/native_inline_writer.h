#pragma once

// The inline writer's per-thread producer frame, as far as the lock
// sequence opens it. Closing a sequence belongs to the inline writer.

#include <cstdint>
#include <optional>

#include "native_graphics/bridge/native_write_subscriptions.h"

namespace qel::native {

struct InlineWriterProducerFrame {
  std::uint32_t sequence = 0;  // 0: no lock sequence open
  std::uint32_t lock_value = 0;
  std::optional<NativeWriterTransaction> transaction;
  bool transaction_open = false;
};

// The calling thread's frame; null while no inline write is in progress.
InlineWriterProducerFrame*& CurrentInlineWriterProducerFrame();

class NativeInlineWriter final {
 public:
  // Opens lock sequence `sequence` on the calling thread's frame with a new
  // writer transaction over `range` (the locked buffer's physical range).
  static void BeginLockSequence(std::uint32_t sequence, NativeWriteSubscriptionHub* hub, std::uint32_t lock_value,
                                GuestPhysicalRange range);
};

}  // namespace qel::native
