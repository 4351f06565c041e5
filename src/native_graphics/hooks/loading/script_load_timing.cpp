/*
 * Measures one guest call on the hook clock, from the constructor to End or the destructor, and
 * logs it only when it ran long enough.
 */
#include "native_graphics/hooks/loading/script_load_timing.h"

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"

namespace qel::native {
namespace {

constexpr double kLoggedFromMs = 1.0;

spdlog::logger* CoreLogger() {
  static const kuv::LogCategoryId core = kuv::RegisterLogCategory("core");
  return kuv::GetLoggerRaw(core);
}

}  // namespace

ScriptLoadTiming::ScriptLoadTiming(std::string_view api, std::uint32_t mode, std::uint32_t index, bool enabled)
    : api_(api), mode_(mode), index_(index), enabled_(enabled) {
  if (enabled_) start_ns_ = HookClockNow();
}

void ScriptLoadTiming::End() noexcept {
  if (!enabled_) return;
  // Cleared before the early returns, so the destructor does not log again after an explicit End;
  // from here on enabled() is false too.
  enabled_ = false;
  // The clock difference is in nanoseconds: 2,500,000 gives 2.5 ms and is logged, 999,999 stays
  // just under the threshold and is dropped.
  const double total_ms = static_cast<double>(HookClockNow() - start_ns_) / 1e6;
  if (total_ms < kLoggedFromMs) return;
  try {
    spdlog::logger* core = CoreLogger();
    if (core == nullptr) return;
    core->log(spdlog::source_loc{"src/native_graphics/hooks/loading/script_load_timing.cpp", 0,
                                 "qel::native::ScriptLoadTiming::End"},
              spdlog::level::info,
              "Native script timing: api={} mode={} index={} total_ms={} (inclusive, calls below 1ms omitted)", api_,
              mode_, index_, total_ms);
  } catch (...) {
    // A lost line must not end the guest call it timed.
  }
}

}  // namespace qel::native
