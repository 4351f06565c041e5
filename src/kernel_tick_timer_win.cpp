/*
 * Runs a thread that refreshes the guest's time-stamp bundle every millisecond or so in place of
 * the runtime's own timer. StartKernelTickTimer first obtains all the handles and addresses it
 * needs, then disarms the runtime's timer and starts TickThreadMain. That thread updates the
 * bundle, computes the next due time, arms the waitable timer and waits. StopKernelTickTimer
 * signals the event, joins the thread and only then closes the handles.
 */
#include <windows.h>

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "app_options.h"
#include "kernel_tick_timer.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/logging.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "kuv/thread/timer_queue.h"

namespace qel {
namespace {

// MinGW 10's headers lack the name CREATE_WAITABLE_TIMER_HIGH_RESOLUTION.
constexpr DWORD kCreateWaitableTimerHighResolution = 0x00000002;
// Negated once by the caller and again in ArmRelative, so Windows receives -10000: 1 ms from now.
constexpr LONGLONG kFirstDue100ns = -10000;

struct KernelTickTimerState {
  HANDLE timer = nullptr;
  HANDLE stopEvent = nullptr;
  std::thread thread;
};

// Set from a successful start until the stop. No lock guards it, so starting and stopping must not
// overlap.
std::unique_ptr<KernelTickTimerState> g_state;

spdlog::logger* Core() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

template <typename... Args>
void Log(spdlog::level::level_enum level, const char* function, spdlog::format_string_t<Args...> format,
         Args&&... args) {
  if (spdlog::logger* core = Core()) {
    core->log(spdlog::source_loc{"src/kernel_tick_timer", 0, function}, level, format,
              std::forward<Args>(args)...);
  }
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ArmRelative(HANDLE timer, std::int64_t due_100ns) {
  LARGE_INTEGER due;
  // Windows reads a negative due time as relative and a positive one as an absolute date, hence
  // the sign change.
  due.QuadPart = -due_100ns;
  return SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0;
}

// MinGW 10's headers do not declare SetThreadDescription; kernel32 has it.
void NameThisThread(const wchar_t* name) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  // Looked up at run time; where the function is absent the thread just stays unnamed.
  const FARPROC address = kernel32 ? GetProcAddress(kernel32, "SetThreadDescription") : nullptr;
  if (address) reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(address))(GetCurrentThread(), name);
}

void TickThreadMain(HANDLE timer, HANDLE stopEvent, std::uint8_t* bundle, bool statistics) {
  NameThisThread(L"qel::KernelTickTimer");
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);

  // The schedule starts at the current time, so the first computed deadline lies 1 ms after it.
  std::int64_t deadline = NowNs();
  KernelTickStatistics stats(deadline);
  // The stop event comes first because the wait reports the lowest signalled index: when both are
  // signalled, stopping wins.
  const HANDLE handles[2] = {stopEvent, timer};
  for (;;) {
    // The whole bundle, not only the tick: the kernel's timer, which also
    // kept the interrupt and system times moving, is disarmed.
    kuv::kernel::xboxkrnl::UpdateTimeStampBundle(bundle);

    if (statistics) {
      if (const auto window = stats.Note(NowNs())) {
        Log(spdlog::level::info, "(anonymous namespace)::TickThreadMain",
            "QELVANE: kernel tick timer: {} updates in {:.1f} s, max gap {:.3f} ms, {} gaps over 2 ms",
            window->updates, window->seconds, window->max_gap_ms, window->late_gaps);
      }
    }

    const std::int64_t due = NextKernelTickDue(deadline, NowNs());
    if (ArmRelative(timer, due)) {
      // Anything but the timer's index ends the loop, a failed wait included.
      if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    } else {
      // When arming fails, a plain sleep keeps the ticks coming. It cannot notice the stop event,
      // which is why the event is polled below.
      Sleep(1);
    }
    if (WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) break;
  }
}

}  // namespace

void StartKernelTickTimer(kuv::Runtime* runtime) {
  constexpr const char* kFunction = "qel::StartKernelTickTimer";
  if (g_state || !runtime || !FLAGS_qel_kernel_tick_timer_storage_() || !runtime->kernel_state() ||
      !runtime->export_resolver()) {
    return;
  }
  namespace xboxkrnl = kuv::kernel::xboxkrnl;
  const kuv::runtime::Export* bundle_export =
      runtime->export_resolver()->GetExportByOrdinal(xboxkrnl::kModuleName, xboxkrnl::kOrdinalKeTimeStampBundle);
  if (!bundle_export || bundle_export->variable_ptr == 0) {
    Log(spdlog::level::warn, kFunction, "QELVANE: kernel tick timer: KeTimeStampBundle not found; keeping the SDK timer");
    return;
  }
  const std::uint32_t bundle = bundle_export->variable_ptr;

  // Released on every return by the reference's destructor.
  const auto module = runtime->kernel_state()->GetKernelModule(xboxkrnl::kModuleName);
  const auto* kernel = dynamic_cast<const xboxkrnl::XboxkrnlModule*>(module.get());
  // The locked pointer keeps the timer item alive until it is disarmed below.
  const std::shared_ptr<kuv::thread::TimerQueueWaitItem> sdk_timer =
      kernel ? kernel->timestamp_timer().lock() : nullptr;
  if (!sdk_timer) {
    Log(spdlog::level::warn, kFunction, "QELVANE: kernel tick timer: the SDK's timestamp timer was not found; keeping it");
    return;
  }

  const HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kCreateWaitableTimerHighResolution, TIMER_ALL_ACCESS);
  if (!timer) {
    Log(spdlog::level::warn, kFunction,
        "QELVANE: kernel tick timer: no high-resolution waitable timer (error {}); keeping the SDK timer",
        GetLastError());
    return;
  }
  const HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Arming once here brings a failure to light while the runtime's timer is still running and can
  // be kept.
  if (!stopEvent || !ArmRelative(timer, -kFirstDue100ns)) {
    // Read before logging and CloseHandle, either of which may replace the thread's last error.
    const DWORD error = GetLastError();
    Log(spdlog::level::warn, kFunction,
        "QELVANE: kernel tick timer: could not arm the timer (error {}); keeping the SDK timer", error);
    if (stopEvent) CloseHandle(stopEvent);
    CloseHandle(timer);
    return;
  }

  // Done only after the last early return, so no failure path above leaves the guest without a
  // tick, and before the new thread takes over the updates.
  sdk_timer->Disarm();
  std::uint8_t* host_bundle = runtime->memory()->TranslateVirtual(bundle);

  auto state = std::make_unique<KernelTickTimerState>();
  state->timer = timer;
  state->stopEvent = stopEvent;
  state->thread = std::thread(TickThreadMain, timer, stopEvent, host_bundle, FLAGS_qel_frametime_log_storage_());
  g_state = std::move(state);
  Log(spdlog::level::info, kFunction,
      "QELVANE: kernel tick (KeTimeStampBundle {:08X}) updated by a 1 ms high-resolution waitable timer", bundle);
}

void StopKernelTickTimer() {
  if (!g_state) return;
  SetEvent(g_state->stopEvent);
  // The thread uses both handles until it returns, so they may be closed only after the join.
  if (g_state->thread.joinable()) g_state->thread.join();
  CancelWaitableTimer(g_state->timer);
  CloseHandle(g_state->timer);
  CloseHandle(g_state->stopEvent);
  g_state.reset();
}

}  // namespace qel
