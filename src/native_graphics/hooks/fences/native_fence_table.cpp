/*
 * Stores open fence records per host thread and lets callers treat them as if they lay in guest
 * memory. A thread's first call creates its state and caches a pointer to it, so later calls need
 * no lock. Records are found by r13 and record address together, and a view redirects addresses
 * inside the record to its six host words.
 */
#include "native_graphics/hooks/fences/native_fence_table.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/fences/native_fence_access.h"

namespace qel::native {

namespace {

// The threads' states, kept until the process ends: an object with a
// destructor in thread-local storage crashes the MinGW build when a guest
// thread's host thread exits. The lock is taken once per thread, at its
// first record.
std::mutex g_states_mutex;
std::vector<std::unique_ptr<NativeFenceThreadState>>& States() {
  static std::vector<std::unique_ptr<NativeFenceThreadState>> states;
  return states;
}

NativeFenceThreadState& NewThreadState() {
  const std::lock_guard lock(g_states_mutex);
  // Each state has its own allocation, so its address stays fixed when the vector grows; threads
  // keep that address for good.
  return *States().emplace_back(std::make_unique<NativeFenceThreadState>());
}

}  // namespace

NativeFenceThreadState& ThisThreadFenceState() {
  thread_local NativeFenceThreadState* state = nullptr;
  if (state == nullptr) state = &NewThreadState();
  return *state;
}

void CheckNativeFenceToken(std::uint32_t record) {
  if (record > kLastFenceRecordAddress || record % 4 != 0) {
    throw std::runtime_error("invalid native fence record token");
  }
}

NativeFenceRecord& FindActiveFenceRecord(NativeFenceTable& table, std::uint32_t r13, std::uint32_t record) {
  const auto found = table.find(NativeFenceKey(r13, record));
  if (found == table.end()) throw std::runtime_error("native fence record is not active on this thread");
  return found->second;
}

bool DiscardNativeFenceRecord(std::uint32_t r13, std::uint32_t record) {
  NativeFenceThreadState& state = ThisThreadFenceState();
  const auto found = state.table.find(NativeFenceKey(r13, record));
  if (found == state.table.end()) return false;
  // Moves the node out of the table for the next begin to reuse, replacing the previous spare.
  state.spare = state.table.extract(found);
  return true;
}

std::uint32_t& NativeFenceRecordView::Field(std::uint32_t address) const {
  // Expects an address already found inside the record. With the record at 0x1000, address 0x1008
  // gives offset 8 and so word 2.
  const std::uint32_t offset = address - record_;
  if (offset % 4 != 0) throw std::runtime_error("unaligned native fence record field");
  return (*words_)[offset / 4];
}

std::uint32_t NativeFenceRecordView::Read(std::uint32_t address) const {
  // The range test is an unsigned subtraction, so an address below the record wraps to a large
  // offset and goes to guest memory.
  if (Inside(address)) return Field(address);
  return FenceGuestWord(*reader_, address);
}

void NativeFenceRecordView::Write(std::uint32_t address, std::uint32_t value) const {
  if (Inside(address)) {
    Field(address) = value;
    return;
  }
  ExchangeGuestU32(ResolveGuestWriteBytes(*reader_, address, 4, 4), value);
}

void NativeFenceRecordView::CheckWideAccess(std::uint32_t address) const {
  // Widened to 64 bits so that adding 8 cannot wrap. For a record at 0x1000, an access at 0x1014
  // is refused, while 0x0FF8 and 0x1018 only touch its edges and pass.
  const std::uint64_t start = address;
  if (start < std::uint64_t{record_} + kFenceRecordSize && record_ < start + 8) {
    throw std::runtime_error("unsupported native fence record access");
  }
}

std::uint32_t ReadFenceRecordField(const NativeFenceRecordView& view, std::uint32_t address) {
  return view.Read(address);
}

}  // namespace qel::native
