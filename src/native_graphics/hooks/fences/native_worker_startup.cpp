/*
 * Replaces two guest device setup routines with host copies that write the same device words
 * through the guest memory helpers. An override takes the device address from r3, checks the
 * range, marks the call guest visible and then runs the matching body. One body fills per-CPU
 * slots and starts a thread for the requested CPUs through a pair of kernel calls; the other
 * resets state words, which its override then publishes to the bridge. The bodies do no range
 * check themselves, so a direct caller must pass a valid device.
 */
#include "native_graphics/hooks/fences/native_worker_startup.h"

#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/logging.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/native_render_state_publication.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"

namespace qel::native {
namespace {

namespace xboxkrnl = kuv::kernel::xboxkrnl;

constexpr std::uint32_t kWorkerStateInitial = 0xC0000000;
constexpr std::uint32_t kSlotStackSize = 0x8000;
constexpr std::uint32_t kCreateThreadFlags = 0x80;
// Guest return addresses placed in LR for the two kernel calls, so the callee sees the link value
// the guest routine would have left.
constexpr std::uint32_t kCreateThreadReturn = 0x8214EFB4;
constexpr std::uint32_t kSetPriorityReturn = 0x8214EFC8;
// The guest's frames; the copies open them so the stack looks as it would.
constexpr std::uint32_t kWorkerFrameSize = 176;
constexpr std::uint32_t kDefaultsFrameSize = 128;
constexpr std::uint32_t kWorkerSaveReturn = 0x8214EE58;
constexpr std::uint32_t kDefaultsSaveReturn = 0x8214F000;
// Every device word the copies touch lies below this offset.
constexpr std::uint64_t kDeviceExtent = kDeviceWorkerFlagsOffset + 4;

// Slot words.
constexpr std::uint32_t kSlotRecord = 0;
constexpr std::uint32_t kSlotCpu = 4;
constexpr std::uint32_t kSlotWindowStart = 8;
constexpr std::uint32_t kSlotWindowCursor = 16;
constexpr std::uint32_t kSlotWindowEnd = 20;
constexpr std::uint32_t kSlotTagWord = 24;
constexpr std::uint32_t kSlotBaseWord = 28;
constexpr std::uint32_t kSlotEvent = 32;
constexpr std::uint32_t kSlotHandle = 48;
constexpr std::uint32_t kSlotThreadId = 52;

// Shared records: the install step hooks the routine through one, and the override passes the same
// one to RunGuestOverride.
GuestOverride g_worker_init{"worker initialization", kGuestWorkerInitialization};
GuestOverride g_device_defaults{"device defaults", kGuestDeviceDefaults};

// Every word the copies write, checked before the first store.
void CheckDevice(std::uint8_t* base, std::uint32_t device) {
  // The sum is done in 64 bits because a 32-bit one would wrap for a device near the top of memory
  // and pass. A range that ends exactly at 0x100000000 is still accepted.
  if (std::uint64_t{device} + kDeviceExtent > 0x100000000ull)
    throw std::runtime_error("guest shader reference overflow");
  ResolveGuestWriteBytes(GuestReader(base), device, kDeviceExtent, 4);
}

// The guest's prologue: its register-save routine, then its frame; the
// epilogue pops the frame and branches to the restore routine, which brings
// back the registers and LR.
void OpenFrame(PPCContext& ctx, std::uint8_t* base, std::uint32_t save, std::uint32_t save_return,
               std::uint32_t size) {
  EnterGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, save), save_return);
  PushGuestFrame(ctx, base, size);
}
void CloseFrame(PPCContext& ctx, std::uint8_t* base, std::uint32_t restore, std::uint32_t size) {
  PopGuestFrame(ctx, size);
  LeaveGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, restore));
}

// An empty, unsignalled notification event: type 0, state 0, a wait list
// that points to itself.
void InitializeEvent(std::uint8_t* base, std::uint32_t event) {
  StoreGuestU32(base, event, 0);
  StoreGuestU32(base, event + 4, 0);
  // Both link words get the address of the first: an event at 0x1000 holds 0x1008 at +8 and at
  // +12.
  StoreGuestU32(base, event + 8, event + 8);
  StoreGuestU32(base, event + 12, event + 8);
}

// No kernel state, no such ordinal and an entry without a function all end in the same exception,
// so the returned pointer is never null.
PPCFunc* KernelExport(std::uint32_t ordinal, const char* name) {
  kuv::system::KernelState* kernel = kuv::system::kernel_state();
  const kuv::runtime::Export* entry =
      kernel ? kernel->export_resolver().GetExportByOrdinal(xboxkrnl::kModuleName, ordinal) : nullptr;
  if (entry == nullptr || entry->function == nullptr) {
    throw std::runtime_error(std::string("guest kernel export ") + name + " missing");
  }
  return entry->function;
}

void WorkerInitializationOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_worker_init, ctx, base, [](OverrideCall& call) {
    const std::uint32_t device = call.ctx().r3.u32;
    CheckDevice(call.base(), device);
    // Read before the body runs, for the log line; r3 holds the result afterwards, not the device.
    const std::uint32_t flags = LoadGuestU32(call.base(), device + kDeviceWorkerFlagsOffset);
    // Resolved before the call is marked guest visible, so a missing export throws before the body
    // has stored anything.
    const NativeWorkerThreadApi api = KernelWorkerThreadApi();
    call.MarkGuestVisible();
    RunGuestBody8214EE50(call.ctx(), call.base(), api);
    kuv::GetLogger("core")->info(
        "Native worker initialization: retained CPU/thread setup; omitted Xbox setup packets; result={}, "
        "flags={:#x}, requested_mask={:#x}, skipped={}",
        call.ctx().r3.u32, flags, (flags >> 24) & 0x3F, (flags & kWorkerSkipFlag) != 0);
  });
}

void DeviceDefaultsOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_device_defaults, ctx, base, [](OverrideCall& call) {
    const std::uint32_t device = call.ctx().r3.u32;
    CheckDevice(call.base(), device);
    call.MarkGuestVisible();
    RunGuestBody8214EFF8(call.ctx(), call.base());
    // Must follow the body, since the reader is meant to see the words just stored.
    PublishNativeRenderStateWith(BridgeInstance().mutex, BridgeInstance().render_state->publications,
                                 GuestReader(call.base()), device, kGuestDeviceDefaults);
    kuv::GetLogger("core")->info(
        "Native device defaults: retained CPU descriptors/state; omitted Xbox setup packet tail");
  });
}

}  // namespace

// Looks up both exports at once, so a missing priority call is found before a thread is created.
// The lambdas hold the pointers by value and stay usable after this returns.
NativeWorkerThreadApi KernelWorkerThreadApi() {
  PPCFunc* create = KernelExport(xboxkrnl::kOrdinalExCreateThread, "ExCreateThread");
  PPCFunc* priority = KernelExport(xboxkrnl::kOrdinalKeSetBasePriorityThread, "KeSetBasePriorityThread");
  return {[create](PPCContext& ctx, std::uint8_t* base) { create(ctx, base); },
          [priority](PPCContext& ctx, std::uint8_t* base) { priority(ctx, base); }};
}

void RunGuestBody8214EE50(PPCContext& ctx, std::uint8_t* base) {
  RunGuestBody8214EE50(ctx, base, KernelWorkerThreadApi());
}

// Leaves 1 in r3 when the skip flag is set, when no CPU is requested or when every requested
// thread starts, and 0 at the first failed creation. Workers started before a failure are left as
// they are.
void RunGuestBody8214EE50(PPCContext& ctx, std::uint8_t* base, const NativeWorkerThreadApi& api) {
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t flags = LoadGuestU32(base, device + kDeviceWorkerFlagsOffset);
  OpenFrame(ctx, base, kGuestWorkerSaveRegisters, kWorkerSaveReturn, kWorkerFrameSize);
  // The skip path stores no device words, but still opens and closes the frame as the full path
  // does.
  if ((flags & kWorkerSkipFlag) != 0) {
    CloseFrame(ctx, base, kGuestWorkerRestoreRegisters, kWorkerFrameSize);
    ctx.r3.u64 = 1;
    return;
  }
  StoreGuestU32(base, device + kDeviceWorkerWordOffset, 0);
  StoreGuestU32(base, device + kDeviceWorkerRingMaskOffset, LoadGuestU32(base, device + kDeviceRingMaskOffset));
  StoreGuestU32(base, device + kDevicePendingLockOffset, 0);
  StoreGuestU32(base, device + kDeviceWorkerStateOffset, kWorkerStateInitial);
  StoreGuestU32(base, device + kDeviceWindowBaseOffset, kWorkerWindowBase);
  InitializeEvent(base, device + kDeviceWorkerEventOffset);
  // Counts successful starts and so picks the window, while the slot goes by CPU number. With CPUs
  // 1 and 3 requested, they use slots 1 and 3 but windows 0 and 1.
  std::uint32_t started = 0;
  std::uint64_t result = 1;
  for (std::uint32_t cpu = 0; cpu < kWorkerCpus; ++cpu) {
    if ((flags & (1u << (24 + cpu))) == 0) continue;
    // Stored before the creation, so after a failure it holds the CPU whose thread did not start.
    StoreGuestU32(base, device + kDeviceLastStartedCpuOffset, cpu);
    const std::uint32_t slot = device + kDeviceWorkerSlotsOffset + kWorkerSlotSize * cpu;
    const std::uint32_t window = kWorkerWindowBase + kWorkerWindowSize * started;
    const std::uint32_t tag = 0x7F000000u + 128u * cpu;
    StoreGuestU32(base, slot + kSlotRecord, device + kDeviceWorkerRecordOffset);
    StoreGuestU32(base, slot + kSlotCpu, cpu);
    StoreGuestU32(base, slot + kSlotWindowStart, window);
    StoreGuestU32(base, slot + kSlotWindowCursor, window);
    // The end is the first address past the window, and the cursor starts at the beginning.
    StoreGuestU32(base, slot + kSlotWindowEnd, window + kWorkerWindowSize);
    // For CPU 2 the tag is 0x7F000100, and this word becomes 0x7F000102 + 0x41000000 = 0xC0000102.
    StoreGuestU32(base, slot + kSlotTagWord, static_cast<std::uint32_t>((tag | 2u) + 0x41000000u));
    StoreGuestU32(base, slot + kSlotBaseWord, tag);
    InitializeEvent(base, slot + kSlotEvent);

    // The call runs on a copy, so its argument registers and LR do not leak into ctx. The slot is
    // complete by now because the new thread receives its address and may run at once.
    PPCContext call = ctx;
    call.r3.u64 = slot + kSlotHandle;
    call.r4.u64 = kSlotStackSize;
    call.r5.u64 = slot + kSlotThreadId;
    call.r6.u64 = 0;
    call.r7.u64 = kGuestWorkerThreadStart;
    call.r8.u64 = slot;
    // The top byte is the CPU mask: CPU 2 gives 0x04000000 | 0x80 = 0x04000080.
    call.r9.u64 = ((1u << cpu) << 24) | kCreateThreadFlags;
    call.lr = kCreateThreadReturn;
    api.create_thread(call, base);
    // The status is a signed 32-bit value, and a negative one means failure.
    if (static_cast<std::int32_t>(call.r3.u32) < 0) {
      result = 0;
      break;
    }
    ++started;
    // Starts again from ctx, since the first call may have changed registers in its copy.
    call = ctx;
    call.r3.u64 = LoadGuestU32(base, slot + kSlotHandle);
    call.r4.u64 = kWorkerThreadPriority;
    call.lr = kSetPriorityReturn;
    api.set_base_priority(call, base);
  }
  CloseFrame(ctx, base, kGuestWorkerRestoreRegisters, kWorkerFrameSize);
  // Set after the frame is closed, so the register restore cannot replace the result.
  ctx.r3.u64 = result;
}

void RunGuestBody8214EFF8(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t device = ctx.r3.u32;
  OpenFrame(ctx, base, kGuestDefaultsSaveRegisters, kDefaultsSaveReturn, kDefaultsFrameSize);
  StoreGuestU64(base, device + kDeviceTrackedRangeOffset, kTrackedRangeEmpty);
  // Clears the low two bits of 26 words, 24 bytes apart, and keeps the rest. The run covers 0x400
  // up to 0x670, where the next loop begins.
  for (std::uint32_t k = 0; k < 26; ++k) {
    const std::uint32_t word = device + 0x400 + 24 * k;
    StoreGuestU32(base, word, LoadGuestU32(base, word) & ~3u);
  }
  for (std::uint32_t k = 0; k < 18; ++k) {
    const std::uint32_t word = device + 0x670 + 8 * k;
    // Forces the low two bits to 01 and keeps the others: a word ending in 7 then ends in 5.
    StoreGuestU32(base, word, (LoadGuestU32(base, word) & ~3u) | 1u);
  }
  struct Store {
    std::uint32_t offset;
    std::uint32_t value;
  };
  static constexpr Store kStores[] = {
      {0x28EC, 0x00000008}, {0x283C, 0x20002000}, {0x2904, 0x0000000E}, {0x2954, 0x000FF000},
      {0x2990, 0x0000000E}, {0x2958, 0x000FF100}, {0x284C, 0x00FFFFFF}, {0x28D4, 0x00000004},
      {0x2940, 0x00000004}, {0x2994, 16},         {0x29C8, 2},
  };
  for (const Store& store : kStores) StoreGuestU32(base, device + store.offset, store.value);
  // These two words are merged, not overwritten like the table above, so bits already set survive.
  StoreGuestU32(base, device + 0x28C4, LoadGuestU32(base, device + 0x28C4) | 0x00080000u);
  StoreGuestU32(base, device + 0x28C8, LoadGuestU32(base, device + 0x28C8) | 0x00010000u);
  // Five 64-bit stores set the first 40 bytes of the device to all ones.
  for (std::uint32_t word = 0; word < 5; ++word) StoreGuestU64(base, device + 8 * word, ~std::uint64_t{0});
  StoreGuestU32(base, device + 0x2A24, 14);
  CloseFrame(ctx, base, kGuestDefaultsRestoreRegisters, kDefaultsFrameSize);
}

bool InstallNativeWorkerStartupOverrides() {
  bool all = InstallGuestOverride(g_worker_init, &WorkerInitializationOverride);
  // The install call stands before && so that the second hook is tried even when the first failed;
  // the result is true only if both succeed.
  all = InstallGuestOverride(g_device_defaults, &DeviceDefaultsOverride) && all;
  return all;
}

}  // namespace qel::native
