// Stand-ins of the Windows calls for the portable build: no CPU sets, no
// QoS; the thread's CPU time and the monotonic clock stand in for cycles
// and time stamps.

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <immintrin.h>

#include "native_graphics/bridge/hook_timing/engine_region.h"
#include "native_graphics/bridge/hook_timing/processor_table.h"
#include "native_graphics/bridge/hook_timing/thread_qos.h"

namespace qel::native {
namespace {

std::uint64_t ClockNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint32_t CurrentProcessor() {
  const int cpu = sched_getcpu();
  return cpu < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cpu);
}
std::uint64_t ThreadCycles() { return ClockNs(CLOCK_THREAD_CPUTIME_ID); }
std::uint64_t TimeStamp() { return ClockNs(CLOCK_MONOTONIC); }
std::uint32_t Mxcsr() { return _mm_getcsr(); }
bool Refuse() { return false; }
bool RefuseSets(std::span<const std::uint32_t>) { return false; }
std::uint64_t ThreadId() { return static_cast<std::uint64_t>(gettid()); }

}  // namespace

RegionPlatform SystemRegionPlatform() { return RegionPlatform{&CurrentProcessor, &ThreadCycles, &TimeStamp, &Mxcsr}; }

ThreadQosPlatform SystemThreadQosPlatform() { return ThreadQosPlatform{&Refuse, &RefuseSets, &ThreadId}; }

std::vector<std::uint8_t> SystemCpuSetInformation() { return {}; }

}  // namespace qel::native
