#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>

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
constexpr std::uint64_t kFetchGroup31 = std::uint64_t{1} << 12;
constexpr std::uint64_t kLayoutChanged = std::uint64_t{1} << 51;

// Relaxed atomics: the setter overrides audit on any guest thread.
std::array<std::array<std::atomic<std::uint64_t>, 4>, 2> g_audit{};

// `base` + `offset` with `width` bytes after it still inside the guest's
// 32-bit space.
std::uint32_t At(std::uint32_t base, std::uint32_t offset, std::uint32_t width) {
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
  return (address & 0x1FFFFFFFu) + (((address >> 20) + 0x200) & 0x1000);
}

void RetireAndAudit(const GuestReader& reader, const PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                    std::uint32_t previous, std::uint32_t index) {
  const NativeRetirement r = RetireDeviceResource(reader, ctx, base, device, previous,
                                                  index == 0 ? kStaticStreamRetirement : kStaticIndexRetirement);
  AuditNativeRetirement(reader, device, index, r.branch, previous, r.value, r.cursor);
}

void StreamStep(const GuestReader& reader, const PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                const NativeModelDrawLayout& layout) {
  const std::uint32_t stream = At(device, kStream0, 4);
  const std::uint32_t stride = At(device, kStream0Stride, 1);
  if (const std::uint32_t v = layout.vertex_buffer; v != 0) {
    const std::uint32_t a = Word(reader, At(v, 24, 4));
    const std::uint32_t b = Word(reader, At(v, 28, 4));
    const std::uint32_t fetch = At(device, kStreamFetch, 8);
    SetWord(reader, fetch + 4, b);
    SetWord(reader, fetch, Physical(a));
    OrMask(reader, device, kFetchGroup31);
  }
  RetireAndAudit(reader, ctx, base, device, Word(reader, stream), 0);
  SetWord(reader, stream, layout.vertex_buffer);
  const auto words = static_cast<std::uint8_t>(layout.stride >> 2);
  SetByte(reader, stride, words);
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
  if (progress.device != device || !(progress.layout == layout)) {
    throw std::runtime_error("geometry installation retry changed its inputs");
  }
}

NativeRetirement RetireDeviceResource(const GuestReader& reader, const PPCContext& ctx, std::uint8_t* base,
                                      std::uint32_t device, std::uint32_t previous, const NativeRetirementRow& row) {
  if (previous == 0) return {};
  const std::uint32_t link = Word(reader, At(device, kRetirementLink, 4));
  if (link != 0) {
    SetWord(reader, At(previous, 8, 4), link);
    return {1, link, 0};
  }
  if ((Word(reader, At(previous, 0, 4)) & Word(reader, At(device, kRetirementMask, 4))) == 0) return {2, 0, 0};
  const std::uint32_t cursor_word = At(device, kQueueCursor, 4);
  const std::uint32_t limit_word = At(device, kQueueLimit, 4);
  std::uint32_t cursor = Word(reader, cursor_word);
  if (cursor >= Word(reader, limit_word)) {
    if (ctx.r1.u32 < row.frame) throw std::runtime_error(row.stack_text);
    PPCContext grow = ctx;
    grow.r1.u64 = ctx.r1.u32 - row.frame;
    grow.r3.u64 = device;
    MarkCurrentGroupBoundary(kBoundaryRetirementAllocation);
    CallGuestAddress(grow, base, kGuestRetirementQueueGrowth, row.return_address);
    cursor = grow.r3.u32;
  }
  const std::uint32_t limit = Word(reader, limit_word);
  if (cursor % 8 != 0 || cursor > limit || limit - cursor < 8) {
    throw std::runtime_error("invalid native resource retirement queue extent");
  }
  if (ctx.r1.u32 < row.tag) throw std::runtime_error(row.tag_text);
  const bool tagged = (Byte(reader, ctx.r1.u32 - row.tag) & 0x80) != 0;
  const std::uint32_t high = (tagged ? 0x80000000u : 0u) | (previous >> 2);
  SetU64(reader, At(cursor, 0, 8), (std::uint64_t{high} << 32) | 0xFFFFFFFFu);
  SetWord(reader, cursor_word, cursor + 8);
  return {3, high, cursor};
}

void AuditNativeRetirement(const GuestReader& reader, std::uint32_t device, std::uint32_t index, std::uint32_t branch,
                           std::uint32_t previous, std::uint32_t value, std::uint32_t cursor) {
  if (!FLAGS_qel_native_retirement_audit_storage_() || index > 1 || branch > 3) return;
  const std::uint64_t count = g_audit[index][branch].fetch_add(1, std::memory_order_relaxed) + 1;
  if (count > 8 && (count & (count - 1)) != 0) return;
  const std::uint32_t descriptor = Word(reader, At(device, kRetirementDescriptor, 4));
  kuv::GetLogger("core")->info(
      "Native retirement: index={} branch={} count={} device={:08X} previous={:08X} value={:08X} cursor={:08X} "
      "descriptor={:08X}",
      index, branch, count, device, previous, value, cursor, descriptor);
}

void ResetNativeRetirementAuditForTest() {
  for (auto& row : g_audit) {
    for (auto& counter : row) counter.store(0, std::memory_order_relaxed);
  }
}

NativeGeometryBindings& ProcessGeometryBindings() {
  static NativeGeometryBindings bindings;
  return bindings;
}

void RecordNativeGeometryBinding(std::uint32_t kind, std::uint32_t device, const NativeModelDrawLayout& layout) {
  Bridge& bridge = BridgeInstance();
  LockBridgeGateTimed(bridge.gate);
  const std::lock_guard gate(bridge.gate, std::adopt_lock);
  LockBridgeMutexTimed(bridge.mutex);
  const std::lock_guard lock(bridge.mutex, std::adopt_lock);
  NativeGeometryBindings& bindings = ProcessGeometryBindings();
  if (kind == 0) {
    bindings.streams[{device, 0}] = {layout.vertex_buffer, 0, layout.stride};
  } else if (kind == 1) {
    bindings.declarations[device] = layout.declaration;
  } else {
    bindings.index_buffers[device] = layout.index_buffer;
  }
}

void RetireNativeStaticGeometry(const PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                                const NativeModelDrawLayout& layout, NativeGeometryInstallation& progress) {
  CheckGeometryInstallationRetry(progress, device, layout);
  const GuestReader reader(base);
  while (progress.steps < 6) {
    switch (progress.steps) {
      case 0:
        StreamStep(reader, ctx, base, device, layout);
        break;
      case 2:
        SetWord(reader, At(device, kDeclaration, 4), layout.declaration);
        OrMask(reader, device, kLayoutChanged);
        break;
      case 4:
        RetireAndAudit(reader, ctx, base, device, Word(reader, At(device, kIndexBuffer, 4)), 1);
        SetWord(reader, At(device, kIndexBuffer, 4), layout.index_buffer);
        break;
      default:
        RecordNativeGeometryBinding(progress.steps / 2, device, layout);
        break;
    }
    ++progress.steps;
  }
}

}  // namespace qel::native
