/*
 * Installs a draw's stream 0, declaration and index buffer in the guest device's record, and
 * retires the stream and index buffers they replace. A retirement is first planned, which reads
 * and resolves its addresses without storing, and then committed, which stores and may call the
 * guest to grow a full queue. Each new binding is also recorded in process-wide maps under the
 * bridge gate and mutex. The caller keeps a step counter that advances only after a step returns,
 * so a retry with the same inputs resumes at the step that threw.
 */
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/hooks/draw/native_material_activation.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kDirtyMask = 0x10;
constexpr std::uint32_t kStreamFetch = 0x6F8;
constexpr std::uint32_t kRetirementLink = 0x2A1C;
constexpr std::uint32_t kRetirementMask = 0x2A20;
constexpr std::uint32_t kDeclaration = 0x2D10;
constexpr std::uint32_t kReferenceStride = 0x2D20;
constexpr std::uint32_t kIndexBuffer = 0x2F84;
constexpr std::uint32_t kStream0 = 0x2F9C;
constexpr std::uint32_t kStream0Stride = 0x2FE0;
constexpr std::uint32_t kRetirementDescriptor = 0x3354;
constexpr std::uint32_t kQueueCursor = 0x335C;
constexpr std::uint32_t kQueueLimit = 0x3360;
// This bit and the next belong to the 64-bit big-endian mask at device + 0x10. Bit 12 is 0x10 in
// the byte at device + 0x16, and bit 51 is 0x08 in the byte at device + 0x11.
constexpr std::uint64_t kFetchGroup31 = std::uint64_t{1} << 12;
constexpr std::uint64_t kLayoutChanged = std::uint64_t{1} << 51;

// Relaxed atomics: the setter overrides audit on any guest thread.
std::array<std::array<std::atomic<std::uint64_t>, 4>, 2> g_audit{};

// `base` + `offset` with `width` bytes after it still inside the guest's
// 32-bit space.
std::uint32_t At(std::uint32_t base, std::uint32_t offset, std::uint32_t width) {
  // The sum is taken in 64 bits so that it cannot wrap before the test. Base 0xFFFFFFFC with
  // offset 0 passes for width 4, which ends exactly at the limit, and throws for width 8.
  if (std::uint64_t{base} + offset + width > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
  return base + offset;
}

std::uint32_t Word(const GuestReader& reader, std::uint32_t address) {
  return kuv::LoadBE32(reader.Bytes(address, 4));
}
std::uint8_t Byte(const GuestReader& reader, std::uint32_t address) { return *reader.Bytes(address, 1); }

void SetWord(const GuestReader& reader, std::uint32_t address, std::uint32_t value) {
  ExchangeGuestU32(ResolveGuestWriteBytes(reader, address, 4, 4), value);
}
void SetU64(const GuestReader& reader, std::uint32_t address, std::uint64_t value) {
  ExchangeGuestU64(ResolveGuestWriteBytes(reader, address, 8, 8), value);
}
// Resolves the aligned word around the byte but exchanges only the byte itself: address 0x2FE2
// resolves 0x2FE0 and writes index 2, leaving its neighbours alone.
void SetByte(const GuestReader& reader, std::uint32_t address, std::uint8_t value) {
  std::uint8_t* word = ResolveGuestWriteBytes(reader, address & ~3u, 4, 4);
  std::atomic_ref<std::uint8_t>(word[address & 3]).exchange(value);
}
void OrMask(const GuestReader& reader, std::uint32_t device, std::uint64_t bits) {
  const std::uint32_t mask = At(device, kDirtyMask, 8);
  SetU64(reader, mask, kuv::LoadBE64(reader.Bytes(mask, 8)) | bits);
}

// The physical form of a guest address, as the device's fetch constants hold it.
std::uint32_t Physical(std::uint32_t address) {
  // Keeps the low 29 bits and adds 0x1000 for addresses from 0xE0000000 up, where the top twelve
  // bits plus 0x200 carry into bit 12. So 0xA0001000 becomes 0x00001000, and 0xE0001000 becomes
  // 0x00002000.
  return (address & 0x1FFFFFFFu) + (((address >> 20) + 0x200) & 0x1000);
}

// The index selects both the retirement row and the audit counter, 0 for the stream and 1 for the
// index buffer. The audit follows the commit, so a retirement that throws is not logged.
void RetireAndAudit(const GuestReader& reader, const PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                    std::uint32_t previous, std::uint32_t index) {
  const NativeRetirement r = RetireDeviceResource(reader, ctx, base, device, previous,
                                                  index == 0 ? kStaticStreamRetirement : kStaticIndexRetirement);
  AuditNativeRetirement(reader, device, index, r.branch, previous, r.value, r.cursor);
}

void StreamStep(const GuestReader& reader, const PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                const NativeModelDrawLayout& layout) {
  // Both slot addresses are checked before the first store, so an overflow here leaves the device
  // untouched.
  const std::uint32_t stream = At(device, kStream0, 4);
  const std::uint32_t stride = At(device, kStream0Stride, 1);
  // With no vertex buffer the fetch words and their dirty bit keep their state, but the old buffer
  // is still retired and the slot is set to zero.
  if (const std::uint32_t v = layout.vertex_buffer; v != 0) {
    const std::uint32_t a = Word(reader, At(v, 24, 4));
    const std::uint32_t b = Word(reader, At(v, 28, 4));
    const std::uint32_t fetch = At(device, kStreamFetch, 8);
    SetWord(reader, fetch + 4, b);
    SetWord(reader, fetch, Physical(a));
    OrMask(reader, device, kFetchGroup31);
  }
  // The old buffer is read from the slot and retired before the slot is overwritten. If the
  // retirement throws, the slot still names that buffer and a retry finds it there.
  RetireAndAudit(reader, ctx, base, device, Word(reader, stream), 0);
  SetWord(reader, stream, layout.vertex_buffer);
  // The stride is stored in one byte as a count of four-byte words, so 32 is stored as 8 and only
  // strides below 1024 fit.
  const auto words = static_cast<std::uint8_t>(layout.stride >> 2);
  SetByte(reader, stride, words);
  // A stride below 4, zero included, does not mark the layout as changed, whatever the reference
  // byte holds.
  if (layout.stride >= 4 && words != Byte(reader, At(device, kReferenceStride, 1))) {
    OrMask(reader, device, kLayoutChanged);
  }
}

}  // namespace

void CheckGeometryInstallationRetry(NativeGeometryInstallation& progress, std::uint32_t device,
                                    const NativeModelDrawLayout& layout) {
  if (!progress.remembered) {
    progress.layout = layout;
    progress.device = device;
    progress.remembered = true;
    return;
  }
  // All seven layout words are compared, including those that no step stores, such as the index
  // count.
  if (progress.device != device || !(progress.layout == layout)) {
    throw std::runtime_error("geometry installation retry changed its inputs");
  }
}

NativeRetirement RetireDeviceResource(const GuestReader& reader, const PPCContext& ctx, std::uint8_t* base,
                                      std::uint32_t device, std::uint32_t previous, const NativeRetirementRow& row) {
  return CommitDeviceRetirement(reader, ctx, base, PlanDeviceRetirement(reader, ctx, device, previous, row));
}

namespace {

// The device's words through the checked reader, or from a record range
// checked whole.
struct DeviceWords {
  const GuestReader& reader;
  std::uint32_t device;
  // When set, it must point at the device's first byte and cover kNativeDeviceRecordExtent bytes.
  // The highest word used is at 0x3360 and ends exactly at 0x3364, so offsets need no further
  // check.
  std::uint8_t* record;
  std::uint32_t Word(std::uint32_t offset) const {
    return record != nullptr ? kuv::LoadBE32(record + offset) : qel::native::Word(reader, At(device, offset, 4));
  }
  std::uint8_t* Writable(std::uint32_t offset) const {
    return record != nullptr ? record + offset : ResolveGuestWriteBytes(reader, At(device, offset, 4), 4, 4);
  }
  std::uint32_t Address(std::uint32_t offset) const {
    return record != nullptr ? device + offset : At(device, offset, 4);
  }
};

// Chooses the branch in a fixed order: nothing bound, then a pending link, then the busy mask,
// then the queue. Commit relies on the pointers that belong to the chosen branch; the others stay
// null.
NativeRetirementPlan Plan(const GuestReader& reader, const PPCContext& ctx, const DeviceWords& words,
                          std::uint32_t previous, const NativeRetirementRow& row) {
  NativeRetirementPlan plan;
  plan.row = &row;
  plan.device = words.device;
  plan.previous = previous;
  if (previous == 0) return plan;
  // A nonzero link settles the matter without looking at the busy mask or the queue. Commit will
  // store it at previous + 8.
  plan.stamp = words.Word(kRetirementLink);
  if (plan.stamp != 0) {
    plan.branch = 1;
    plan.stamp_slot = ResolveGuestWriteBytes(reader, At(previous, 8, 4), 4, 4);
    return plan;
  }
  // No bit shared between the resource's first word and the device's mask means that the device is
  // not busy with it, so nothing has to be stored.
  if ((Word(reader, At(previous, 0, 4)) & words.Word(kRetirementMask)) == 0) {
    plan.branch = 2;
    return plan;
  }
  plan.branch = 3;
  plan.end_address = words.Address(kQueueLimit);
  plan.cursor = words.Word(kQueueCursor);
  const std::uint32_t end = words.Word(kQueueLimit);
  const std::uint32_t stack = ctx.r1.u32;
  // A cursor at or past the end counts as full and is not checked for alignment, since the refill
  // supplies another. Otherwise it must be a multiple of 8 with room for one entry: cursor 0x1000
  // with end 0x1008 passes, with end 0x1004 it throws.
  plan.full = plan.cursor >= end;
  if (plan.full) {
    // Commit lowers r1 by the frame for the growth call, so a smaller r1 would wrap.
    if (stack < row.frame) throw std::runtime_error(row.stack_text);
  } else if (plan.cursor % 8 != 0 || end - plan.cursor < 8) {
    throw std::runtime_error("invalid native resource retirement queue extent");
  }
  // The tag lies below r1: with the static stream row's 64, r1 = 0x70001000 gives 0x70000FC0.
  if (stack < row.tag) throw std::runtime_error(row.tag_text);
  plan.tag_byte = reader.Bytes(stack - row.tag, 1);
  plan.cursor_word = words.Writable(kQueueCursor);
  if (plan.full) {
    MarkCurrentGroupBoundary(kBoundaryRetirementAllocation);
  } else {
    // Resolved only for a queue with room. For a full one the entry's address is not known until
    // the refill answers.
    plan.entry = ResolveGuestWriteBytes(reader, plan.cursor, 8, 8);
  }
  return plan;
}

}  // namespace

NativeRetirementPlan PlanDeviceRetirement(const GuestReader& reader, const PPCContext& ctx, std::uint32_t device,
                                          std::uint32_t previous, const NativeRetirementRow& row) {
  return Plan(reader, ctx, DeviceWords{reader, device, nullptr}, previous, row);
}

NativeRetirementPlan PlanDeviceRetirement(const GuestReader& reader, const PPCContext& ctx, std::uint32_t device,
                                          std::uint8_t* device_record, std::uint32_t previous,
                                          const NativeRetirementRow& row) {
  return Plan(reader, ctx, DeviceWords{reader, device, device_record}, previous, row);
}

NativeRetirement CommitDeviceRetirement(const GuestReader& reader, const PPCContext& ctx, std::uint8_t* base,
                                        const NativeRetirementPlan& plan) {
  // Branches 0 and 2 store nothing, and branch 1 stores only the stamp; only branch 3 goes on to
  // the queue.
  switch (plan.branch) {
    case 0:
      return {};
    case 1:
      ExchangeGuestU32(plan.stamp_slot, plan.stamp);
      return {1, plan.stamp, 0};
    case 2:
      return {2, 0, 0};
    default:
      break;
  }
  std::uint32_t cursor = plan.cursor;
  std::uint8_t* entry = plan.entry;
  if (plan.full) {
    // The growth call changes only this copy, and its answer, the new cursor, comes back in r3.
    // The call stands outside the try, so what it throws passes through unchanged.
    PPCContext refill = ctx;
    refill.r1.u64 = ctx.r1.u32 - plan.row->frame;
    refill.r3.u64 = plan.device;
    CallGuestAddress(refill, base, kGuestRetirementQueueGrowth, plan.row->return_address);
    cursor = refill.r3.u32;
    try {
      // The end is read again because the growth may have moved it. The cursor is compared with it
      // before the subtraction, which therefore cannot wrap.
      const std::uint32_t end = Word(reader, plan.end_address);
      if (cursor % 8 != 0 || cursor > end || end - cursor < 8) {
        throw std::runtime_error("invalid native resource retirement queue extent");
      }
      entry = ResolveGuestWriteBytes(reader, cursor, 8, 8);
    } catch (const std::runtime_error& error) {
      // A type of its own lets a caller tell a failure after the guest has run from one found
      // while planning, when nothing had been stored.
      throw NativeRetirementRefillError(error.what());
    }
  }
  // The byte is read now, after any refill, through the pointer the plan resolved; only its top
  // bit counts.
  const bool tagged = (*plan.tag_byte & 0x80) != 0;
  // Shifting by 2 leaves the top bit free for the tag: 0xA0001000 gives 0x28000400, or 0xA8000400
  // when tagged.
  const std::uint32_t high = (tagged ? 0x80000000u : 0u) | (plan.previous >> 2);
  // The entry is written before the cursor moves, so the cursor does not pass a slot that is still
  // unfilled.
  ExchangeGuestU64(entry, (std::uint64_t{high} << 32) | 0xFFFFFFFFu);
  // The extent test leaves room for the entry: cursor + 8 does not wrap.
  ExchangeGuestU32(plan.cursor_word, cursor + 8);
  return {3, high, cursor};
}

bool NativeStaticGroupCaptureActive() {
  const NativeStaticGroupTracker* tracker = CurrentNativeStaticGroupTracker();
  return tracker != nullptr && !tracker->completed;
}

void AuditNativeRetirement(const GuestReader& reader, std::uint32_t device, std::uint32_t index, std::uint32_t branch,
                           std::uint32_t previous, std::uint32_t value, std::uint32_t cursor) noexcept {
  // Besides the option, this keeps both subscripts inside the 2 by 4 counter table.
  if (!FLAGS_qel_native_retirement_audit_storage_() || index > 1 || branch > 3) return;
  const std::uint64_t count = g_audit[index][branch].fetch_add(1, std::memory_order_relaxed) + 1;
  // A power of two shares no bit with the number below it, so after the first eight the lines come
  // at counts 16, 32, 64 and so on.
  if (count > 8 && (count & (count - 1)) != 0) return;
  // The function is noexcept, so an exception that escaped from formatting or logging would end
  // the process.
  try {
    std::string descriptor = "unreadable";
    try {
      descriptor = fmt::format("{:08X}", Word(reader, At(device, kRetirementDescriptor, 4)));
    } catch (const std::runtime_error&) {
    }
    kuv::GetLogger("core")->info(
        "Native retirement: index={} branch={} count={} device={:08X} previous={:08X} value={:08X} cursor={:08X} "
        "descriptor={}",
        index, branch, count, device, previous, value, cursor, descriptor);
  } catch (...) {
    // A diagnostic line: the setter's work stands without it.
  }
}

void ResetNativeRetirementAuditForTest() {
  for (auto& row : g_audit) {
    for (auto& counter : row) counter.store(0, std::memory_order_relaxed);
  }
}

// The maps are built on first use and shared by all threads. The returned reference carries no
// lock, so the caller must hold the bridge mutex while using it.
NativeGeometryBindings& ProcessGeometryBindings() {
  static NativeGeometryBindings bindings;
  return bindings;
}

void RecordNativeGeometryBinding(std::uint32_t kind, std::uint32_t device, const NativeModelDrawLayout& layout) {
  Bridge& bridge = BridgeInstance();
  // The gate comes before the mutex; taking them in the opposite order elsewhere could deadlock.
  // The guards adopt the held locks and release them in reverse order.
  LockBridgeGateTimed(bridge.gate);
  const std::lock_guard gate(bridge.gate, std::adopt_lock);
  LockBridgeMutexTimed(bridge.mutex);
  const std::lock_guard lock(bridge.mutex, std::adopt_lock);
  NativeGeometryBindings& bindings = ProcessGeometryBindings();
  // Any kind other than 0 and 1 is recorded as an index buffer. A stream is recorded with offset
  // 0.
  if (kind == 0) {
    bindings.streams[{device, 0}] = {layout.vertex_buffer, 0, layout.stride};
  } else if (kind == 1) {
    bindings.declarations[device] = layout.declaration;
  } else {
    bindings.index_buffers[device] = layout.index_buffer;
  }
}

void RecordDeviceStreamBinding(std::uint32_t device, std::uint32_t stream, const NativeStreamBinding& binding) {
  const BridgeGateAndMutex locks(BridgeInstance());
  // A later binding of the same device and stream replaces the earlier one; a zero buffer is
  // stored like any other and does not erase the entry.
  ProcessGeometryBindings().streams[{device, stream}] = binding;
}

void RecordDeviceIndexBinding(std::uint32_t device, std::uint32_t index_buffer) {
  const BridgeGateAndMutex locks(BridgeInstance());
  ProcessGeometryBindings().index_buffers[device] = index_buffer;
}

void RetireNativeStaticGeometry(const PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                                const NativeModelDrawLayout& layout, NativeGeometryInstallation& progress) {
  // Checked before any step, so a retry with other inputs throws without mixing two layouts on the
  // device.
  CheckGeometryInstallationRetry(progress, device, layout);
  const GuestReader reader(base);
  // Even steps write the device and odd steps record the binding just written. A record already at
  // 6 does nothing.
  while (progress.steps < 6) {
    switch (progress.steps) {
      case 0:
        StreamStep(reader, ctx, base, device, layout);
        break;
      case 2:
        SetWord(reader, At(device, kDeclaration, 4), layout.declaration);
        // The declaration is not retired, and the layout is marked as changed even when the same
        // declaration is stored again.
        OrMask(reader, device, kLayoutChanged);
        break;
      case 4:
        RetireAndAudit(reader, ctx, base, device, Word(reader, At(device, kIndexBuffer, 4)), 1);
        SetWord(reader, At(device, kIndexBuffer, 4), layout.index_buffer);
        break;
      default:
        // Integer division turns steps 1, 3 and 5 into kinds 0, 1 and 2: stream, declaration,
        // index buffer.
        RecordNativeGeometryBinding(progress.steps / 2, device, layout);
        break;
    }
    // Reached only when the step returned. A step that throws partway is run again from its start
    // on the retry.
    ++progress.steps;
  }
}

}  // namespace qel::native
