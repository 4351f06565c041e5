#include <chrono>

#include "native_graphics/bridge/native_load_trace.h"

// Builds outside Windows have no engine thread handle to query.
namespace qel::native {
namespace {

class SteadyLoadTraceClock final : public LoadTraceClock {
 public:
  std::int64_t NowNs() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::uint64_t ThreadCpuTime(void*) override { return 0; }
  void CloseThreadHandle(void*) override {}
};

}  // namespace

LoadTraceClock& SystemLoadTraceClock() {
  static SteadyLoadTraceClock clock;
  return clock;
}

}  // namespace qel::native
