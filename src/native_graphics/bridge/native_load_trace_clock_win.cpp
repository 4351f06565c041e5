/*
 * Implements the trace clock with the performance counter and Win32 thread times. The frequency is
 * read once in the constructor and reused by each time conversion.
 */
#include <windows.h>

#include "native_graphics/bridge/native_load_trace.h"

namespace qel::native {
namespace {

class WindowsLoadTraceClock final : public LoadTraceClock {
 public:
  WindowsLoadTraceClock() { QueryPerformanceFrequency(&frequency_); }

  std::int64_t NowNs() override {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const std::int64_t ticks = counter.QuadPart;
    const std::int64_t per_second = frequency_.QuadPart;
    // Whole seconds and the remainder are scaled apart, because ticks times 1e9 would overflow 64
    // bits after about 15 minutes at 10 MHz. At that rate 25,000,001 ticks become 2,000,000,000 +
    // 500,000,100 ns.
    return (ticks / per_second) * 1'000'000'000 + (ticks % per_second) * 1'000'000'000 / per_second;
  }

  std::uint64_t ThreadCpuTime(void* thread_handle) override {
    FILETIME created, exited, kernel, user;
    if (!thread_handle || !GetThreadTimes(thread_handle, &created, &exited, &kernel, &user)) return 0;
    const auto value = [](const FILETIME& time) {
      return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return value(kernel) + value(user);
  }

  void CloseThreadHandle(void* thread_handle) override {
    if (thread_handle) CloseHandle(thread_handle);
  }

  void* DuplicateCurrentThread() override {
    HANDLE duplicate = nullptr;
    // GetCurrentThread returns a pseudo handle that means whichever thread uses it; duplicating it
    // gives a real handle that other threads can query.
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &duplicate,
                         THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
      return nullptr;
    }
    return duplicate;
  }

 private:
  LARGE_INTEGER frequency_{};
};

}  // namespace

LoadTraceClock& SystemLoadTraceClock() {
  static WindowsLoadTraceClock clock;
  return clock;
}

}  // namespace qel::native
