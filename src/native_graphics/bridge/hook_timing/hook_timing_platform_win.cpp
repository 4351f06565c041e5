// The Windows calls of the region probe and the thread QoS. The newer ones
// are looked up at run time: a system without them gives an empty
// processor table and refused QoS calls.

#include <windows.h>

#include <immintrin.h>
#include <x86intrin.h>

#include "native_graphics/bridge/hook_timing/engine_region.h"
#include "native_graphics/bridge/hook_timing/processor_table.h"
#include "native_graphics/bridge/hook_timing/thread_qos.h"

namespace qel::native {
namespace {

using GetSystemCpuSetInformationFn = BOOL(WINAPI*)(void*, ULONG, PULONG, HANDLE, ULONG);
using SetThreadSelectedCpuSetsFn = BOOL(WINAPI*)(HANDLE, const ULONG*, ULONG);
using SetThreadInformationFn = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
using GetCurrentProcessorNumberExFn = VOID(WINAPI*)(PROCESSOR_NUMBER*);
using QueryThreadCycleTimeFn = BOOL(WINAPI*)(HANDLE, PULONG64);

// The value of ThreadPowerThrottling in the Windows THREAD_INFORMATION_CLASS enumeration.
constexpr int kThreadPowerThrottling = 3;
constexpr ULONG kPowerThrottlingVersion = 1;
constexpr ULONG kPowerThrottlingExecutionSpeed = 1;

// SetThreadInformation receives this by address and byte size, so the order and width of the three
// fields are fixed: 12 bytes in all.
struct PowerThrottlingState {
  ULONG version;
  ULONG control_mask;
  ULONG state_mask;
};

// Null when the module or the export is missing, so each caller tests the pointer before calling
// through it. GetModuleHandleW takes no reference, so there is nothing to release.
template <typename Function>
Function Kernel32(const char* name) {
  static const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

std::uint32_t CurrentProcessor() {
  static const auto get = Kernel32<GetCurrentProcessorNumberExFn>("GetCurrentProcessorNumberEx");
  // Without the group-aware call the number is used as it is, which amounts to group 0.
  if (get == nullptr) return GetCurrentProcessorNumber();
  PROCESSOR_NUMBER number{};
  get(&number);
  // The same index by which the processor table is laid out: group 1, number 3 gives 67.
  return std::uint32_t{number.Group} * 64u + number.Number;
}

std::uint64_t ThreadCycles() {
  static const auto query = Kernel32<QueryThreadCycleTimeFn>("QueryThreadCycleTime");
  ULONG64 cycles = 0;
  // A missing call and a failed one both read as 0 cycles.
  if (query == nullptr || !query(GetCurrentThread(), &cycles)) return 0;
  return cycles;
}

std::uint64_t TimeStamp() { return __rdtsc(); }
std::uint32_t Mxcsr() { return _mm_getcsr(); }

bool DisableExecutionSpeedThrottling() {
  static const auto set = Kernel32<SetThreadInformationFn>("SetThreadInformation");
  if (set == nullptr) return false;
  // The control mask claims the execution-speed policy for this call and the zero state mask turns
  // it off. With a zero control mask the system would keep choosing.
  PowerThrottlingState state{kPowerThrottlingVersion, kPowerThrottlingExecutionSpeed, 0};
  return set(GetCurrentThread(), kThreadPowerThrottling, &state, sizeof(state)) != FALSE;
}

bool SelectCpuSets(std::span<const std::uint32_t> cpu_sets) {
  static const auto select = Kernel32<SetThreadSelectedCpuSetsFn>("SetThreadSelectedCpuSets");
  // An empty list is refused before the call, so the thread's current selection stays as it is.
  if (select == nullptr || cpu_sets.empty()) return false;
  // The ids are passed on in place through a pointer cast, which needs both types to have one
  // size.
  static_assert(sizeof(ULONG) == sizeof(std::uint32_t));
  return select(GetCurrentThread(), reinterpret_cast<const ULONG*>(cpu_sets.data()),
                static_cast<ULONG>(cpu_sets.size())) != FALSE;
}

std::uint64_t ThreadId() { return GetCurrentThreadId(); }

}  // namespace

RegionPlatform SystemRegionPlatform() { return RegionPlatform{&CurrentProcessor, &ThreadCycles, &TimeStamp, &Mxcsr}; }

ThreadQosPlatform SystemThreadQosPlatform() {
  return ThreadQosPlatform{&DisableExecutionSpeedThrottling, &SelectCpuSets, &ThreadId};
}

std::vector<std::uint8_t> SystemCpuSetInformation() {
  // Asked twice: first without a buffer for the length, then for the data.
  const auto get = Kernel32<GetSystemCpuSetInformationFn>("GetSystemCpuSetInformation");
  if (get == nullptr) return {};
  ULONG length = 0;
  get(nullptr, 0, &length, GetCurrentProcess(), 0);
  if (length == 0) return {};
  std::vector<std::uint8_t> information(length);
  // The second call can still fail, for instance when the information has outgrown the buffer; the
  // result is then empty, never partly filled.
  if (!get(information.data(), length, &length, GetCurrentProcess(), 0)) return {};
  information.resize(std::min<std::size_t>(length, information.size()));
  return information;
}

}  // namespace qel::native
