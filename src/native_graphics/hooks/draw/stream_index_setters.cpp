/*
 * Performs the guest's vertex stream and index buffer setters on the host: the buffer held in the
 * device record is retired, the new one takes its slot, and the binding is recorded for the native
 * side. The entry points read the arguments from the registers and leave the call to the guest
 * when the shader bridge gate is closed. BindStream and BindIndex resolve, read and plan
 * everything before the first store, then commit the retirement and only then replace the slot.
 * Whichever side completes the set, its binding is recorded once.
 */
#include "native_graphics/hooks/draw/stream_index_setters.h"

#include <optional>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/draw/device_setter_steps.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/hooks/resources/resource_hook_gates.h"

namespace qel::native {
namespace {

// Guest device record.
constexpr std::uint32_t kDirtyMask = 0x10;
// The pairs run downwards: stream 0 is at 0x6F8 and stream 15 at 0x680.
constexpr std::uint32_t kStreamFetch = 0x6F8;  // - 8 * stream: physical data address, then bytes
// One byte per stream, compared with the new stride in 32-bit words.
constexpr std::uint32_t kReferenceStrides = 0x2D20;
constexpr std::uint32_t kIndexBuffer = 0x2F84;
constexpr std::uint32_t kStreamBuffers = 0x2F9C;
// One byte per stream, the stride in 32-bit words: a stride of 32 is held as 8.
constexpr std::uint32_t kStreamStrides = 0x2FE0;
constexpr std::uint32_t kStreamCount = 16;
constexpr std::uint64_t kLayoutChanged = std::uint64_t{1} << 51;
// Guest vertex buffer.
constexpr std::uint32_t kBufferData = 24;

GuestOverride g_stream{"sub_82137410", 0x82137410};
GuestOverride g_index{"sub_821375C0", 0x821375C0};

struct StreamCall {
  std::uint32_t device = 0;
  std::uint32_t stream = 0;
  std::uint32_t buffer = 0;
  std::uint32_t offset = 0;
  std::uint32_t stride = 0;
  std::uint64_t mask = 0;
};

// The physical form of a guest address, as fetch constants hold it.
std::uint32_t Physical(std::uint32_t address) { return (address & 0x1FFFFFFFu) + (((address >> 20) + 0x200) & 0x1000); }

// Returns after the stores, or throws before the first one.
// The retirement's stores. A bad refill cursor leaves the set to the guest's
// setter (outside the handler), and the map then records its binding.
template <typename RecordBinding>
std::optional<NativeRetirement> CommitOrFinishThroughGuest(OverrideCall& call, const GuestReader& reader,
                                                           const NativeRetirementPlan& plan,
                                                           const RecordBinding& record_binding) {
  // The text is copied because the exception object ends with its handler, and the guest's setter
  // runs after that.
  std::optional<std::string> refill_failure;
  NativeRetirement retired;
  try {
    retired = CommitDeviceRetirement(reader, call.ctx(), call.base(), plan);
  } catch (const NativeRetirementRefillError& error) {
    refill_failure = error.what();
  }
  if (!refill_failure) return retired;
  FinishThroughGuestSetter(call, *refill_failure);
  record_binding();
  // An empty result tells the caller that the guest's setter made the whole set and the binding is
  // recorded, so it must store nothing more.
  return std::nullopt;
}

void BindStream(OverrideCall& call, const StreamCall& c) {
  const GuestReader reader(call.base());
  // Checked first, because the stream number goes straight into the pointer arithmetic below; a
  // stream of 16 would reach past the per-stream tables.
  if (c.stream >= kStreamCount) throw std::runtime_error("invalid native vertex stream");
  std::uint8_t* const record = ResolveDeviceRecord(reader, c.device);
  std::uint8_t* const dirty = record + kDirtyMask;
  std::uint8_t* const fetch = record + kStreamFetch - 8 * c.stream;
  std::uint8_t* const slot = record + kStreamBuffers + 4 * c.stream;
  const std::uint32_t stride_offset = kStreamStrides + c.stream;
  // The aligned word and the byte within it: for stream 5 the offset 0x2FE5 becomes word 0x2FE4,
  // byte 1.
  const GuestByteStore stride_byte{record + (stride_offset & ~3u), stride_offset & 3u};
  const std::uint8_t* const reference = record + kReferenceStrides + c.stream;
  std::uint32_t data = 0;
  std::uint32_t size = 0;
  // A null buffer is never read. Its fetch pair and the caller's dirty mask are then left alone,
  // while the slot and the stride byte are still written.
  if (c.buffer != 0) {
    const std::uint8_t* words = reader.Bytes(GuestOffset(c.buffer, kBufferData), 8);
    data = kuv::LoadBE32(words);
    size = kuv::LoadBE32(words + 4);
  }
  const std::uint32_t previous = kuv::LoadBE32(slot);
  const NativeRetirementPlan plan =
      PlanDeviceRetirement(reader, call.ctx(), c.device, record, previous, kStreamSetterRetirement);

  // Whatever can refuse the call above has thrown by now, with the device record unchanged; the
  // stores begin below.
  call.MarkGuestVisible();
  if (c.buffer != 0) {
    ExchangeGuestU32(fetch + 4, size - c.offset);
    // Addresses from 0xE0000000 up gain 0x1000 in the conversion: 0xE0002000 becomes 0x3000, while
    // 0xA0002000 becomes 0x2000.
    ExchangeGuestU32(fetch, Physical(data + c.offset));
    OrGuestDirtyMask(dirty, c.mask);
  }
  // Shared by both endings: the helper calls it after the guest's setter, and the last line calls
  // it after the host's stores.
  const auto record_binding = [&] {
    RecordSetterBinding(g_stream, [&] {
      RecordDeviceStreamBinding(c.device, c.stream, {c.buffer, c.offset, c.stride});
    });
  };
  const std::optional<NativeRetirement> retired = CommitOrFinishThroughGuest(call, reader, plan, record_binding);
  if (!retired) return;
  AuditNativeRetirement(reader, c.device, 0, retired->branch, previous, retired->value, retired->cursor);
  // Stored after the commit, so if the refill fails the guest's setter still finds the previous
  // buffer here to retire.
  ExchangeGuestU32(slot, c.buffer);
  const std::uint32_t words = c.stride >> 2;
  stride_byte.Store(static_cast<std::uint8_t>(words));
  // The full quotient against the byte: a stride of 1024 or more always differs.
  if (c.stride >= 4 && words != *reference) OrGuestDirtyMask(dirty, kLayoutChanged);
  record_binding();
}

// Keeps the order of BindStream but has no fetch pair, stride or dirty bits to change. The new
// index buffer is not read, so zero is simply stored and unbinds it.
void BindIndex(OverrideCall& call, std::uint32_t device, std::uint32_t index_buffer) {
  const GuestReader reader(call.base());
  std::uint8_t* const record = ResolveDeviceRecord(reader, device);
  std::uint8_t* const slot = record + kIndexBuffer;
  const std::uint32_t previous = kuv::LoadBE32(slot);
  const NativeRetirementPlan plan =
      PlanDeviceRetirement(reader, call.ctx(), device, record, previous, kIndexSetterRetirement);

  call.MarkGuestVisible();
  const auto record_binding = [&] {
    RecordSetterBinding(g_index, [&] { RecordDeviceIndexBinding(device, index_buffer); });
  };
  const std::optional<NativeRetirement> retired = CommitOrFinishThroughGuest(call, reader, plan, record_binding);
  if (!retired) return;
  AuditNativeRetirement(reader, device, 1, retired->branch, previous, retired->value, retired->cursor);
  ExchangeGuestU32(slot, index_buffer);
  record_binding();
}

}  // namespace

void sub_82137410(PPCContext& ctx, std::uint8_t* base) {
  if (!ShaderBridgeGateOpen()) {
    CallGuestPath(g_stream, ctx, base);
    return;
  }
  // Copied before the override runs, since the guest's setter may change the registers and the
  // binding is recorded after it.
  const StreamCall c{ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32, ctx.r8.u64};
  // Becomes true only when BindStream returns, which includes a set the guest's setter finished
  // inside it. That keeps the fallback below from recording a binding twice.
  bool bound = false;
  RunGuestOverride(g_stream, ctx, base, [&](OverrideCall& call) {
    BindStream(call, c);
    bound = true;
  });
  // A failure before the first store left the call to the guest's setter.
  if (!bound) {
    RecordSetterBinding(g_stream, [&] {
      RecordDeviceStreamBinding(c.device, c.stream, {c.buffer, c.offset, c.stride});
    });
  }
}

void sub_821375C0(PPCContext& ctx, std::uint8_t* base) {
  if (!ShaderBridgeGateOpen()) {
    CallGuestPath(g_index, ctx, base);
    return;
  }
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t index_buffer = ctx.r4.u32;
  bool bound = false;
  RunGuestOverride(g_index, ctx, base, [&](OverrideCall& call) {
    BindIndex(call, device, index_buffer);
    bound = true;
  });
  // As for the stream: still false only when the native set threw, and then the copied arguments
  // are recorded.
  if (!bound) RecordSetterBinding(g_index, [&] { RecordDeviceIndexBinding(device, index_buffer); });
}

bool InstallStreamIndexSetters() {
  int installed = 0;
  // Both installs are attempted even if the first is refused, so the log gives the true count;
  // success needs both.
  installed += InstallGuestOverride(g_stream, &sub_82137410) ? 1 : 0;
  installed += InstallGuestOverride(g_index, &sub_821375C0) ? 1 : 0;
  kuv::GetLogger("core")->info("Native stream and index setters: installed={} of 2", installed);
  return installed == 2;
}

}  // namespace qel::native
