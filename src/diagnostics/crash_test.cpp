/*
 * Makes the process fail on purpose in the way the qel_crash_test flag selects, to exercise the
 * crash reporting. RunCrashTest reads the flag once and branches. The failing cases log a warning
 * and flush it before the fault, since nothing after the fault can be relied on to write that line
 * out. With 0 it just returns.
 */
#if defined(_WIN32)
#include <windows.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>

#include "diagnostics/diagnostics.h"
#if defined(_WIN32)
#include "diagnostics/crash_handlers_win.h"
#include "kuv_hard_exit.h"
#endif
#include "kuv/cvar_define.h"
#include "kuv/logging.h"

// A new mode needs this help text, the range's upper bound and a case in RunCrashTest changed
// together.
KUV_DEFINE_int32(qel_crash_test, 0, "QELVANE",
                 "Development: crash on purpose once the game is up, to check crash reporting: 0 off, 1 access "
                 "violation, 2 uncaught C++ exception on a thread, 3 abort(), 4 access violation with the loader lock "
                 "held (as in a thread's end), 5 access violation on a thread while the program ends",
                 .range(0, 5).debug_only());

namespace qel::diag {
namespace {

// As the loader holds it while a thread's end runs its per-thread destructors.
void LockLoader() {
#if defined(_WIN32)
  using LockLoaderLock = long(__stdcall*)(unsigned long, unsigned long*, std::uintptr_t*);
  if (const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    if (auto lock =
            reinterpret_cast<LockLoaderLock>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")))) {
      unsigned long state = 0;
      std::uintptr_t cookie = 0;
      // The cookie an unlock would need is dropped, because the lock must still be held when the
      // caller faults. If a lookup above fails, mode 4 is a plain access violation.
      lock(0, &state, &cookie);
    }
  }
#endif
}

}  // namespace

void RunCrashTest() {
  auto logger = kuv::GetLogger("core");
  switch (FLAGS_qel_crash_test_storage_()) {
    case 1: {
      logger->warn("qel_crash_test=1: access violation");
      kuv::FlushLogging();
      // Read through a volatile pointer, so the compiler cannot turn the
      // write into a trap instruction: it must fault at address zero.
      static int* volatile target = nullptr;
      *target = 1;
      break;
    }
    case 2: {
      logger->warn("qel_crash_test=2: uncaught exception on a thread");
      kuv::FlushLogging();
      // Detached, as destroying a joinable std::thread would itself call std::terminate on this
      // thread. The loop below keeps the caller here until the uncaught exception ends the
      // process.
      std::thread([] { throw std::runtime_error("qel_crash_test: an exception nobody catches"); }).detach();
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    case 3:
      logger->warn("qel_crash_test=3: abort()");
      kuv::FlushLogging();
      std::abort();
    case 4: {
      logger->warn("qel_crash_test=4: access violation with the loader lock held");
      kuv::FlushLogging();
      LockLoader();
      static int* volatile target = nullptr;
      *target = 1;
      break;
    }
    case 5: {
      logger->warn("qel_crash_test=5: access violation on a thread while the program ends");
      kuv::FlushLogging();
      std::thread([] {
        static int* volatile target = nullptr;
        *target = 1;
      }).detach();
#if defined(_WIN32)
      // While the dump is written the program ends as after a run.
      for (int wait = 0; wait < 10000 && !CrashDumpBeingWritten(); ++wait) {
        // At most 10000 sleeps of 1 ms or more, so the exit still comes if no dump ever starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      kuv::FlushLogging();
      kuv::HardExitProcess(0);
#endif
      break;
    }
    default:
      break;
  }
}

}  // namespace qel::diag
