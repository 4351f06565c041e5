/*
 * Opens lock sequences on the calling thread's producer frame, which is reached through a
 * thread-local pointer that must be set on that same thread beforehand. The frame's sequence has
 * to be back at 0 before another one can open.
 */
#include "native_graphics/bridge/native_inline_writer.h"

#include <stdexcept>

namespace qel::native {
namespace {


}  // namespace

InlineWriterProducerFrame*& CurrentInlineWriterProducerFrame() {
  thread_local InlineWriterProducerFrame* frame = nullptr;
  return frame;
}

void NativeInlineWriter::BeginLockSequence(std::uint32_t sequence, NativeWriteSubscriptionHub* hub,
                                           std::uint32_t lock_value, GuestPhysicalRange range) {
  InlineWriterProducerFrame* frame = CurrentInlineWriterProducerFrame();
  if (frame == nullptr) throw std::runtime_error("native inline writer has no producer frame");
  if (sequence == 0 || frame->sequence != 0) throw std::runtime_error("native inline writer lock sequence changed");
  // A transaction still marked open is dropped first, and the flag with it, so the flag stays
  // false if constructing the new one throws.
  if (frame->transaction_open) {
    frame->transaction.reset();
    frame->transaction_open = false;
  }
  frame->transaction.emplace(hub, range, NativeWriterKind::kInlineIndices);
  frame->transaction_open = true;
  frame->sequence = sequence;
  frame->lock_value = lock_value;
}

}  // namespace qel::native
