/*
 * Collects timed events from recording threads in one mutex-guarded queue and turns them into log
 * lines when the swap side asks. Record tags an event with its thread's background flag, then
 * queues it or counts it as dropped. Both sides test the enabled flag, so events still queued when
 * the log is switched off wait there until it is on again.
 */
#include "native_graphics/cache/native_first_use_log.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kuv/logging.h"

namespace qel::native {
namespace {

// Indexed by the numeric value of NativeFirstUseKind, so the order must follow the enum; a kind
// without a text here prints as "unknown".
constexpr std::array<std::string_view, 6> kKindTexts = {
    "shader_compile", "shader_disk", "shader_wait", "pipeline_build", "pipeline_wait", "precompile",
};

// Each thread has its own copy, starting as false, so a thread must set the flag itself and no
// lock is needed.
thread_local bool background_thread = false;

}  // namespace

std::string_view NativeFirstUseKindText(NativeFirstUseKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kKindTexts.size() ? kKindTexts[index] : std::string_view("unknown");
}

NativeFirstUseLog& NativeFirstUseLog::Instance() {
  static NativeFirstUseLog log;
  return log;
}

void NativeFirstUseLog::Record(NativeFirstUseKind kind, double milliseconds, std::string key, std::string detail) {
  if (!Enabled()) return;
  NativeFirstUseEvent event{static_cast<std::uint8_t>(kind), milliseconds, NativeFirstUseBackgroundThread(),
                            std::move(key), std::move(detail)};
  std::lock_guard lock(mutex_);
  // A full queue keeps the older events and drops the new one: 16,400 events between two drains
  // leave 16,384 queued and 16 counted.
  if (queue_.size() < kMaxQueuedEvents) {
    queue_.push_back(std::move(event));
  } else {
    ++dropped_;
  }
}

NativeFirstUseDrain NativeFirstUseLog::Drain() {
  NativeFirstUseDrain drain;
  std::lock_guard lock(mutex_);
  // The vector is moved out, not copied, which keeps the lock short. Taking the count under the
  // same lock makes it match these events.
  drain.events = std::exchange(queue_, {});
  drain.dropped = std::exchange(dropped_, 0);
  return drain;
}

void SetNativeFirstUseBackgroundThread(bool background) { background_thread = background; }

bool NativeFirstUseBackgroundThread() { return background_thread; }

std::vector<std::string> FormatNativeFirstUseLines(std::uint64_t swap, const NativeFirstUseDrain& drain) {
  std::vector<std::string> lines;
  lines.reserve(drain.events.size() + 1);
  for (const NativeFirstUseEvent& event : drain.events) {
    lines.push_back(fmt::format("Native first use: swap={} kind={} ms={:.3f} thread={} key={} {}", swap,
                                NativeFirstUseKindText(static_cast<NativeFirstUseKind>(event.kind)), event.milliseconds,
                                event.background ? "background" : "caller", event.key, event.detail));
  }
  if (drain.dropped != 0) {
    lines.push_back(fmt::format("Native first use: swap={} dropped={} (queue full)", swap, drain.dropped));
  }
  return lines;
}

void LogNativeFirstUseEvents(std::uint64_t swap) {
  NativeFirstUseLog& log = NativeFirstUseLog::Instance();
  if (!log.Enabled()) return;
  // Formatted and written outside the queue's mutex.
  const std::vector<std::string> lines = FormatNativeFirstUseLines(swap, log.Drain());
  if (lines.empty()) return;
  spdlog::logger& core = *kuv::GetLogger("core");
  // The line goes in as an argument because braces in a key or detail would otherwise be read as
  // format fields.
  for (const std::string& line : lines) core.info("{}", line);
}

}  // namespace qel::native
