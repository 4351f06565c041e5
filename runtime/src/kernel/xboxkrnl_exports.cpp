// The kernel exports of "xboxkrnl.exe" that a title built on this runtime
// may call: host functions with the translated calling convention.

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "../system/wait_deadline.h"
#include "guest_access.h"
#include "xam_exports.h"
#include "xboxkrnl_file_exports.h"
#include "kuv/chrono/clock.h"
#include "kuv/kernel/kernel.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/logging.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/status.h"
#include "kuv/system/kernel_state.h"
#include "kuv/system/xthread.h"

namespace kuv::kernel::xboxkrnl {
namespace {

using system::KernelState;
using system::XThread;

// DbgPrint output is cut here; a title's text is never this long.
constexpr std::size_t kMaxPrintLength = 4096;

// Guest allocation types and protections.
constexpr std::uint32_t kMemCommit = 0x1000;
constexpr std::uint32_t kMemReserve = 0x2000;
constexpr std::uint32_t kMemDecommit = 0x4000;
constexpr std::uint32_t kMemRelease = 0x8000;
constexpr std::uint32_t kMemTopDown = 0x100000;
constexpr std::uint32_t kMemLargePages = 0x20000000;
constexpr std::uint32_t kPageReadOnly = 0x02;
constexpr std::uint32_t kPageReadWrite = 0x04;
constexpr std::uint32_t kPageWriteCopy = 0x08;
constexpr std::uint32_t kPageExecute = 0x10;
constexpr std::uint32_t kPageExecuteRead = 0x20;
constexpr std::uint32_t kPageExecuteReadWrite = 0x40;
constexpr std::uint32_t kPageExecuteWriteCopy = 0x80;
constexpr std::uint32_t kPageNoCache = 0x200;
constexpr std::uint32_t kPageWriteCombine = 0x400;

constexpr std::uint32_t kCreateSuspended = 0x1;

constexpr std::uint32_t kSmallPageHeap = 0x00000000;
constexpr std::uint32_t kLargePageHeap = 0x40000000;

using ExportBody = void (*)(PPCContext& ctx, KernelState& kernel, memory::Memory& memory);

// Every export first honours a title termination, then runs its body.
template <ExportBody Body>
void Export(PPCContext& ctx, std::uint8_t*) {
  XThread::ExitIfStopRequested();
  KernelState* kernel = system::kernel_state();
  if (!kernel || !kernel->memory()) {
    ctx.r3.u64 = kStatusUnsuccessful;
    return;
  }
  Body(ctx, *kernel, *kernel->memory());
}

void Return(PPCContext& ctx, std::uint32_t status) { ctx.r3.u64 = status; }

// printf of the guest's C library: arguments from r4 on, 32-bit unless
// "ll"; %s reads a guest string. Floating point is not expanded.
std::string FormatGuestText(const memory::Memory& memory, std::string_view format, const PPCContext& ctx) {
  const std::uint64_t args[] = {ctx.r4.u64, ctx.r5.u64, ctx.r6.u64, ctx.r7.u64, ctx.r8.u64, ctx.r9.u64, ctx.r10.u64};
  std::size_t next = 0;
  const auto arg = [&]() -> std::uint64_t { return next < std::size(args) ? args[next++] : 0; };
  std::string out;
  char buffer[64];
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    const std::size_t start = i++;
    std::string directive = "%";
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos)
      directive += format[i++];
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) directive += format[i++];
    if (i < format.size() && format[i] == '.') {
      directive += format[i++];
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) directive += format[i++];
    }
    int longs = 0;
    while (i < format.size() && (format[i] == 'l' || format[i] == 'h')) longs += format[i++] == 'l';
    if (i >= format.size()) {
      out += format.substr(start);
      break;
    }
    const char conversion = format[i];
    switch (conversion) {
      case '%':
        out += '%';
        break;
      case 'd':
      case 'i': {
        const std::uint64_t value = arg();
        const long long number = longs >= 2 ? static_cast<long long>(value) : static_cast<std::int32_t>(value);
        std::snprintf(buffer, sizeof(buffer), (directive + "lld").c_str(), number);
        out += buffer;
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        const std::uint64_t value = arg();
        const unsigned long long number = longs >= 2 ? value : static_cast<std::uint32_t>(value);
        std::snprintf(buffer, sizeof(buffer), (directive + "ll" + conversion).c_str(), number);
        out += buffer;
        break;
      }
      case 'c':
        out += static_cast<char>(arg());
        break;
      case 'p':
        std::snprintf(buffer, sizeof(buffer), "%08X", static_cast<std::uint32_t>(arg()));
        out += buffer;
        break;
      case 's': {
        const auto address = static_cast<std::uint32_t>(arg());
        out += detail::ReadGuestString(memory, address, kMaxPrintLength).value_or("(null)");
        break;
      }
      default:
        out += format.substr(start, i - start + 1);
        break;
    }
  }
  return out;
}

void DbgPrint(PPCContext& ctx, KernelState&, memory::Memory& memory) {
  const auto format = detail::ReadGuestString(memory, ctx.r3.u32, kMaxPrintLength);
  if (format) {
    std::string text = FormatGuestText(memory, *format, ctx);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    GetLogger("cpu")->info("{}", text);
  }
  Return(ctx, kStatusSuccess);
}

void KeDelayExecutionThread(PPCContext& ctx, KernelState&, memory::Memory& memory) {
  const auto interval = detail::ReadGuestS64(memory, ctx.r5.u32);
  if (!interval) return Return(ctx, kStatusInvalidParameter);
  const auto deadline = *system::detail::DeadlineOf(&*interval);
  if (XThread* thread = XThread::GetCurrentThread()) {
    if (*interval == 0) std::this_thread::yield();
    if (!thread->SleepUntil(deadline)) throw system::GuestThreadExit(kStatusThreadIsTerminating);
  } else {
    // Some hosts wake a little early; the guest asked for at least this.
    while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
  }
  Return(ctx, kStatusSuccess);
}

void KeQueryPerformanceFrequency(PPCContext& ctx, KernelState&, memory::Memory&) {
  ctx.r3.u64 = chrono::Clock::kGuestTickFrequency;
}

void KeQueryPerformanceCounter(PPCContext& ctx, KernelState&, memory::Memory&) {
  ctx.r3.u64 = chrono::Clock::QueryGuestTickCount();
}

// r3: the event, r4: priority increment, r5: wait. Signals it and answers
// its previous state; the waiters poll the state (a bad event answers 0 and
// changes nothing).
void KeSetEvent(PPCContext& ctx, KernelState&, memory::Memory& memory) {
  const std::uint32_t state = ctx.r3.u32 + kKernelEventSignalStateOffset;
  if ((ctx.r3.u32 & 3) != 0 || std::uint64_t{ctx.r3.u32} + kKernelEventSize > (std::uint64_t{1} << 32) ||
      !detail::GuestRangeAccessible(memory, ctx.r3.u32, kKernelEventSize, true)) {
    return Return(ctx, 0);
  }
  std::atomic_ref<std::uint32_t> word(*memory.TranslateVirtual<std::uint32_t*>(state));
  const std::uint32_t previous = word.exchange(ByteSwap(std::uint32_t{1}));
  Return(ctx, ByteSwap(previous));
}

// r3: the 32-bit lock word. Spins until the word is free and stores the
// owner (the caller's r13, or 1 without one) into it; answers the previous
// level, which the stand-in keeps at 0. A bad lock answers 0 and is not
// taken.
void KfAcquireSpinLock(PPCContext& ctx, KernelState&, memory::Memory& memory) {
  const std::uint32_t lock = ctx.r3.u32;
  if ((lock & 3) != 0 || !detail::GuestRangeAccessible(memory, lock, 4, true)) return Return(ctx, 0);
  std::atomic_ref<std::uint32_t> word(*memory.TranslateVirtual<std::uint32_t*>(lock));
  const std::uint32_t owner = ByteSwap(ctx.r13.u32 != 0 ? ctx.r13.u32 : std::uint32_t{1});
  for (std::uint32_t spins = 0;; ++spins) {
    std::uint32_t expected = 0;
    if (word.compare_exchange_weak(expected, owner, std::memory_order_acquire, std::memory_order_relaxed)) break;
    if (spins >= 64) std::this_thread::yield();
  }
  Return(ctx, 0);
}

// Gives back the L2 cache lines a thread locked for its own use. The host
// has no lockable cache, so there is nothing to give back.
void KeUnlockL2(PPCContext&, KernelState&, memory::Memory&) {}

// r3: the lock word, r4: the level to return to. Frees the lock.
void KfReleaseSpinLock(PPCContext& ctx, KernelState&, memory::Memory& memory) {
  const std::uint32_t lock = ctx.r3.u32;
  if ((lock & 3) != 0 || !detail::GuestRangeAccessible(memory, lock, 4, true)) return;
  std::atomic_ref<std::uint32_t>(*memory.TranslateVirtual<std::uint32_t*>(lock)).store(0, std::memory_order_release);
}

std::uint32_t HeapProtectOf(std::uint32_t guest_protect) {
  std::uint32_t protect = memory::kMemoryProtectNoAccess;
  if (guest_protect & (kPageReadWrite | kPageWriteCopy | kPageExecuteReadWrite | kPageExecuteWriteCopy)) {
    protect = memory::kMemoryProtectRead | memory::kMemoryProtectWrite;
  } else if (guest_protect & (kPageReadOnly | kPageExecute | kPageExecuteRead)) {
    protect = memory::kMemoryProtectRead;
  }
  if (guest_protect & kPageNoCache) protect |= memory::kMemoryProtectNoCache;
  if (guest_protect & kPageWriteCombine) protect |= memory::kMemoryProtectWriteCombine;
  return protect;
}

// r3: guest address of the base (in and out), r4: of the size (in and
// out), r5: allocation type, r6: protection.
void NtAllocateVirtualMemory(PPCContext& ctx, KernelState&, memory::Memory& memory) {
  const std::uint32_t base_ptr = ctx.r3.u32;
  const std::uint32_t size_ptr = ctx.r4.u32;
  const std::uint32_t type = ctx.r5.u32;
  const auto base = detail::ReadGuestU32(memory, base_ptr);
  const auto size = detail::ReadGuestU32(memory, size_ptr);
  if (!base || !size || *size == 0 || !(type & (kMemCommit | kMemReserve))) {
    return Return(ctx, kStatusInvalidParameter);
  }
  memory::BaseHeap* heap = memory.LookupHeap(*base ? *base : (type & kMemLargePages) ? kLargePageHeap : kSmallPageHeap);
  if (!heap || heap->kind() != memory::HeapKind::kVirtual) return Return(ctx, kStatusInvalidParameter);

  const std::uint32_t page = heap->page_size();
  const std::uint32_t protect = HeapProtectOf(ctx.r6.u32);
  const std::uint32_t allocation = ((type & kMemReserve) ? memory::kMemoryAllocationReserve : 0) |
                                   ((type & kMemCommit) ? memory::kMemoryAllocationCommit : 0);
  std::uint32_t address = *base & ~(page - 1);
  const std::uint64_t end = (std::uint64_t{*base} + *size + page - 1) & ~std::uint64_t{page - 1};
  const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - address, 0xFFFFFFFF & ~(page - 1)));
  if (*base) {
    if (!heap->AllocFixed(address, length, allocation, protect)) return Return(ctx, kStatusNoMemory);
  } else {
    const auto allocated =
        heap->Alloc(length, 0, allocation | memory::kMemoryAllocationReserve, protect, (type & kMemTopDown) != 0);
    if (!allocated) return Return(ctx, kStatusNoMemory);
    address = *allocated;
  }
  detail::WriteGuestU32(memory, base_ptr, address);
  detail::WriteGuestU32(memory, size_ptr, length);
  Return(ctx, kStatusSuccess);
}

// r3: guest address of the base, r4: of the size (out: the size freed),
// r5: free type.
void NtFreeVirtualMemory(PPCContext& ctx, KernelState&, memory::Memory& memory) {
  const auto base = detail::ReadGuestU32(memory, ctx.r3.u32);
  const auto size = detail::ReadGuestU32(memory, ctx.r4.u32);
  const std::uint32_t type = ctx.r5.u32;
  memory::BaseHeap* heap = base ? memory.LookupHeap(*base) : nullptr;
  if (!heap || !size || heap->kind() != memory::HeapKind::kVirtual) return Return(ctx, kStatusInvalidParameter);
  if (type & kMemRelease) {
    const auto released = heap->Release(*base);
    if (!released) return Return(ctx, kStatusInvalidParameter);
    detail::WriteGuestU32(memory, ctx.r4.u32, *released);
  } else if (type & kMemDecommit) {
    if (!heap->Decommit(*base, *size)) return Return(ctx, kStatusInvalidParameter);
  } else {
    return Return(ctx, kStatusInvalidParameter);
  }
  Return(ctx, kStatusSuccess);
}

// r3: guest address of the handle (out), r4: stack size (0: default),
// r5: guest address of the thread id (out), r6: the run-time library's
// thread start-up routine (0: none), r7: start address, r8: start
// context, r9: creation flags.
void ExCreateThread(PPCContext& ctx, KernelState& kernel, memory::Memory& memory) {
  XThread::CreateParams params;
  params.stack_size = ctx.r4.u32 ? ctx.r4.u32 : system::kDefaultGuestStackSize;
  if (const std::uint32_t startup = ctx.r6.u32) {
    // The start-up routine gets the start address and context.
    params.start_address = startup;
    params.start_context = ctx.r7.u32;
    params.start_context2 = ctx.r8.u32;
  } else {
    params.start_address = ctx.r7.u32;
    params.start_context = ctx.r8.u32;
  }
  params.name = fmt::format("guest thread {:08X}", ctx.r7.u32);
  params.cpu_mask = (ctx.r9.u32 >> 24) & 0x3F;
  const auto thread = XThread::Create(kernel, std::move(params));
  if (!thread) return Return(ctx, kStatusNoMemory);
  const std::uint32_t handle = kernel.CreateHandle(thread);
  if (ctx.r3.u32) detail::WriteGuestU32(memory, ctx.r3.u32, handle);
  if (ctx.r5.u32) detail::WriteGuestU32(memory, ctx.r5.u32, thread->thread_id());
  if (!(ctx.r9.u32 & kCreateSuspended)) thread->Resume();
  Return(ctx, kStatusSuccess);
}

// r3: thread handle, r4: the new base priority; answers the previous one (0
// for a handle that names no thread).
void KeSetBasePriorityThread(PPCContext& ctx, KernelState& kernel, memory::Memory&) {
  const auto thread = system::object_ref_cast<XThread>(kernel.LookupHandle(ctx.r3.u32));
  if (!thread) return Return(ctx, 0);
  Return(ctx, static_cast<std::uint32_t>(thread->SetBasePriority(static_cast<std::int32_t>(ctx.r4.u32))));
}

void ExTerminateThread(PPCContext& ctx, KernelState&, memory::Memory&) { throw system::GuestThreadExit(ctx.r3.u32); }

void NtClose(PPCContext& ctx, KernelState& kernel, memory::Memory&) {
  Return(ctx, kernel.CloseHandle(ctx.r3.u32) ? kStatusSuccess : kStatusInvalidHandle);
}

// r3: handle, r4: guest address of the previous suspend count (out, may be 0).
void NtResumeThread(PPCContext& ctx, KernelState& kernel, memory::Memory& memory) {
  const auto thread = system::object_ref_cast<XThread>(kernel.LookupHandle(ctx.r3.u32));
  if (!thread) return Return(ctx, kStatusInvalidHandle);
  std::uint32_t previous = 0;
  const std::uint32_t status = thread->Resume(&previous);
  if (ctx.r4.u32) detail::WriteGuestU32(memory, ctx.r4.u32, previous);
  Return(ctx, status);
}

// r3: handle, r4: wait mode, r5: alertable, r6: guest address of the
// time-out (0: none).
void NtWaitForSingleObjectEx(PPCContext& ctx, KernelState& kernel, memory::Memory& memory) {
  const auto object = kernel.LookupHandle(ctx.r3.u32);
  if (!object) return Return(ctx, kStatusInvalidHandle);
  std::optional<std::int64_t> timeout;
  if (ctx.r6.u32) {
    timeout = detail::ReadGuestS64(memory, ctx.r6.u32);
    if (!timeout) return Return(ctx, kStatusInvalidParameter);
  }
  Return(ctx, object->Wait(0, ctx.r4.u32, ctx.r5.u32 != 0, timeout ? &*timeout : nullptr));
}

struct FunctionExport {
  std::uint32_t ordinal;
  std::string_view name;
  PPCFunc* function;
};

constexpr FunctionExport kFunctionExports[] = {
    {kOrdinalDbgPrint, "DbgPrint", &Export<DbgPrint>},
    {kOrdinalExCreateThread, "ExCreateThread", &Export<ExCreateThread>},
    {kOrdinalExTerminateThread, "ExTerminateThread", &Export<ExTerminateThread>},
    {kOrdinalKeDelayExecutionThread, "KeDelayExecutionThread", &Export<KeDelayExecutionThread>},
    {kOrdinalKeQueryPerformanceCounter, "KeQueryPerformanceCounter", &Export<KeQueryPerformanceCounter>},
    {kOrdinalKeQueryPerformanceFrequency, "KeQueryPerformanceFrequency", &Export<KeQueryPerformanceFrequency>},
    {kOrdinalKeSetEvent, "KeSetEvent", &Export<KeSetEvent>},
    {kOrdinalKeSetBasePriorityThread, "KeSetBasePriorityThread", &Export<KeSetBasePriorityThread>},
    {kOrdinalKeUnlockL2, "KeUnlockL2", &Export<KeUnlockL2>},
    {kOrdinalKfAcquireSpinLock, "KfAcquireSpinLock", &Export<KfAcquireSpinLock>},
    {kOrdinalKfReleaseSpinLock, "KfReleaseSpinLock", &Export<KfReleaseSpinLock>},
    {kOrdinalNtAllocateVirtualMemory, "NtAllocateVirtualMemory", &Export<NtAllocateVirtualMemory>},
    {kOrdinalNtClose, "NtClose", &Export<NtClose>},
    {kOrdinalNtFreeVirtualMemory, "NtFreeVirtualMemory", &Export<NtFreeVirtualMemory>},
    {kOrdinalNtResumeThread, "NtResumeThread", &Export<NtResumeThread>},
    {kOrdinalNtWaitForSingleObjectEx, "NtWaitForSingleObjectEx", &Export<NtWaitForSingleObjectEx>},
};

}  // namespace
}  // namespace kuv::kernel::xboxkrnl

namespace kuv::kernel {

void InitializeKernel(Runtime*, system::KernelState* kernel_state) {
  if (!kernel_state) return;
  runtime::ExportResolver& resolver = kernel_state->export_resolver();
  for (const auto& entry : xboxkrnl::kFunctionExports) {
    resolver.RegisterFunction(xboxkrnl::kModuleName, entry.ordinal, entry.name, entry.function);
  }
  xboxkrnl::RegisterFileExports(resolver);
  xam::RegisterXamExports(resolver);
  auto module = xboxkrnl::XboxkrnlModule::Create(*kernel_state);
  if (!module) {
    GetLogger("cpu")->error("no guest memory for the kernel's timestamp bundle");
    return;
  }
  resolver.RegisterVariable(xboxkrnl::kModuleName, xboxkrnl::kOrdinalKeTimeStampBundle, "KeTimeStampBundle",
                            module->timestamp_bundle());
  kernel_state->RegisterKernelModule(std::move(module));
}

}  // namespace kuv::kernel
