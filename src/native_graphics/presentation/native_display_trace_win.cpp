/*
 * Reads the performance counter, its frequency and the system time one after another, so the
 * values of a row lie close together but are not one atomic sample.
 */
#include "native_graphics/presentation/native_display_trace.h"

#include <windows.h>

namespace qel::native {
namespace {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochFileTime = 116444736000000000;
constexpr std::int64_t kFileTimePerMillisecond = 10000;

}  // namespace

NativeDisplayTraceClock ReadNativeDisplayTraceClock() {
  NativeDisplayTraceClock clock;
  LARGE_INTEGER counter{};
  LARGE_INTEGER frequency{};
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  clock.qpc = counter.QuadPart;
  clock.qpc_frequency = frequency.QuadPart;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::int64_t file_time =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  // One second after the Unix epoch, file_time is 116444736010000000; the difference of 10000000
  // divided by 10000 gives 1000 ms. Fractions of a millisecond are dropped.
  clock.epoch_ms = (file_time - kUnixEpochFileTime) / kFileTimePerMillisecond;
  return clock;
}

}  // namespace qel::native
