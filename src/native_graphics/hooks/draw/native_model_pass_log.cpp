/*
 * Keeps the pass's process-wide counters and decides which of its events reach the log. A decline
 * raises its reason's counter, is logged at sampled counts and then offers the statistics line; a
 * completed pass offers that line directly. Exception texts are kept in a separate set under a
 * mutex, so that each is logged once.
 */
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <bit>
#include <mutex>
#include <set>
#include <string>

#include "kuv/logging.h"
#include "native_graphics/hooks/draw/native_model_pass.h"

namespace qel::native {
namespace {

// Indexed by the enum's numeric value, so the order must follow NativeModelPassReason: kScissor is
// 11 and finds "scissor".
constexpr const char* kReasonNames[kNativeModelPassReasons] = {
    "unpublished", "stale",   "skinned", "pose_tick", "pose",        "render_dependent", "bone",     "buffers", "scene",
    "pending",     "program", "scissor", "eligibility", "geometry", "pass_state",       "world",    "palette"};

// Callers test the result for null before logging.
spdlog::logger* Core() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

struct Declined {
  std::mutex mutex;
  std::set<std::string> texts;
};
Declined& DeclinedTexts() {
  static Declined declined;
  return declined;
}

// True for 1 to 4, then 8, 16, 32 and so on, so a frequent event logs ever more rarely.
bool Sampled(std::uint64_t n) { return n < 5 || std::has_single_bit(n); }

}  // namespace

const char* NativeModelPassReasonName(NativeModelPassReason reason) {
  const auto index = static_cast<std::size_t>(reason);
  // A value outside the table gives a fixed name, so the result is never null.
  return index < kNativeModelPassReasons ? kReasonNames[index] : "unknown";
}

NativeModelPassCounters& NativeModelPassCountersInstance() {
  static NativeModelPassCounters counters;
  return counters;
}

void NativeModelPassLog::CountFallback(std::uint32_t model, NativeModelPassReason reason) {
  // The reason indexes the array directly and must be one of the enumerators.
  const std::uint64_t n = ++NativeModelPassCountersInstance().fallbacks[static_cast<std::size_t>(reason)];
  if (Sampled(n)) {
    if (spdlog::logger* core = Core()) {
      core->info("Native model pass fallback: instance={:#x} reason={} count={}", model,
                 NativeModelPassReasonName(reason), n);
    }
  }
  LogStatistics();
}

void NativeModelPassLog::LogDeclined(const std::string& message) {
  Declined& declined = DeclinedTexts();
  bool added = false;
  {
    const std::lock_guard lock(declined.mutex);
    // Once 32 texts are stored, new ones are dropped without a log line, which bounds both the set
    // and the output.
    if (declined.texts.size() >= 32) return;
    added = declined.texts.insert(message).second;
  }
  // The lock is already released here, so logging does not hold up other threads.
  if (!added) return;
  if (spdlog::logger* core = Core()) core->info("Native model pass declined: {}", message);
}

void NativeModelPassLog::LogStatistics() {
  const NativeModelPassCounters& c = NativeModelPassCountersInstance();
  // Relies on the pass having raised objects first: 1 to 4 pass, 5 to 999 return, and 1000 passes.
  if (c.objects >= 5 && c.objects % 1000 != 0) return;
  std::uint64_t fallbacks = 0;
  std::string suffix;
  for (std::size_t i = 0; i < kNativeModelPassReasons; ++i) {
    fallbacks += c.fallbacks[i];
    // Each part brings its own leading space, so without fallbacks the line simply ends after the
    // total.
    if (c.fallbacks[i] != 0) suffix += fmt::format(" {}={}", kReasonNames[i], c.fallbacks[i]);
  }
  if (spdlog::logger* core = Core()) {
    core->info("Native model pass: objects={} native={} draws={} passes={} handoffs={} replays={} fallbacks={}{}",
               c.objects, c.native, c.draws, c.passes, c.handoffs, c.replays, fallbacks, suffix);
  }
}

void ResetNativeModelPassForTest() {
  NativeModelPassCountersInstance() = NativeModelPassCounters{};
  Declined& declined = DeclinedTexts();
  const std::lock_guard lock(declined.mutex);
  declined.texts.clear();
}

}  // namespace qel::native
