/*
 * Keeps a copy of what a material's decode read and later proves by comparison that the decoded
 * list can be reused. A round begins with Start, which empties the inputs; the decode notes its
 * reads in them, and Keep then ties the result to a material, device and block. Find hands the
 * list out only while those three match and Unchanged finds the same heaps, epochs and bytes.
 */
#include "native_graphics/hooks/draw/native_activation_plan.h"

#include <cstring>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/draw/native_activation_device.h"

namespace qel::native {
namespace {

// Most ranges are a few words: compared inline, not through the C
// library's memcmp.
bool SameWords(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t length) {
  std::uint32_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  // A length of 12 takes one 8-byte pass and leaves i at 8, so exactly one 4-byte word remains; a
  // length of 0 compares equal.
  if (i < length) {
    // Every noted range is whole words.
    std::uint32_t x, y;
    std::memcpy(&x, a + i, 4);
    std::memcpy(&y, b + i, 4);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void NativeActivationInputs::Clear() {
  pages_.clear();
  words_.clear();
  bytes_.clear();
  refused_ = false;
}

void NativeActivationInputs::AddWords(const std::uint8_t* host, std::uint64_t length) {
  // The size limit keeps offset plus length within 32 bits, so both casts below lose nothing.
  if (length % 4 != 0 || length > 0xFFFFFFFFull - bytes_.size()) return Refuse();
  words_.push_back({host, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(bytes_.size())});
  bytes_.insert(bytes_.end(), host, host + length);
}

void NativeActivationInputs::AddPage(std::uint32_t page, const kuv::memory::BaseHeap* heap, std::uint64_t epoch) {
  // One page per heap is enough: the epoch is the heap's.
  for (const Page& each : pages_) {
    if (each.heap == heap) {
      // Two epochs for one heap mean its mapping changed during the decode, so no single epoch
      // covers all the reads.
      if (each.epoch != epoch) Refuse();
      return;
    }
  }
  pages_.push_back({page, heap, epoch});
}

bool NativeActivationInputs::Unchanged(const kuv::memory::Memory& memory) const {
  if (refused_) return false;
  // The heaps first: the words' host bytes are only valid under them.
  for (const Page& each : pages_) {
    const kuv::memory::BaseHeap* heap = memory.LookupHeap(each.page);
    if (heap != each.heap || heap->mapping_epoch() != each.epoch) return false;
  }
  for (const Words& each : words_) {
    if (!SameWords(each.host, bytes_.data() + each.offset, each.length)) return false;
  }
  return true;
}

const NativeActivationRecord* NativeActivationPlan::Find(const GuestReader& reader, std::uint32_t material,
                                                           const NativeActivationDevice& device) const {
  if (!valid_ || material_ != material || device_ != device.device() || block_ != device.block() ||
      block_ == nullptr || !GuestHeapReadsEnabled() || !inputs_.Unchanged(reader.memory())) {
    return nullptr;
  }
  return &list_;
}

NativeActivationInputs& NativeActivationPlan::Start() {
  // Dropped before the decode starts, so one that throws before Keep leaves nothing for Find to
  // return.
  valid_ = false;
  inputs_.Clear();
  return inputs_;
}

void NativeActivationPlan::Keep(std::uint32_t material, const NativeActivationDevice& device) {
  material_ = material;
  device_ = device.device();
  block_ = device.block();
  valid_ = block_ != nullptr && !inputs_.refused();
}

}  // namespace qel::native
