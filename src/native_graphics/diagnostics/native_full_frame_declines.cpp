/*
 * Counts declined full-frame draws and post fallbacks, and logs reasons without repeating them. A
 * decline goes to an atomic counter, to the coverage census when its flag is on, and to a bounded
 * set that decides whether it is logged. A note uses only the logging part, with a set of its own.
 */
#include "native_graphics/diagnostics/native_full_frame_declines.h"

#include <atomic>
#include <mutex>
#include <set>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

constexpr std::size_t kLoggedPairLimit = 64;

// Relaxed order is enough for both counters, because no other data is published through them.
std::atomic<std::uint64_t> g_declines{0};
std::atomic<std::uint64_t> g_post_fallbacks{0};

struct LoggedPairs {
  std::mutex mutex;
  std::set<std::string> keys;
};

// True when the pair is new and the set had room for it.
bool InsertOnce(LoggedPairs& pairs, const char* pass, const std::string& reason) {
  // The caller must hold the mutex of `pairs`. Testing the limit before building the key means a
  // full set costs no string work; from then on, new pairs are no longer logged.
  if (pairs.keys.size() >= kLoggedPairLimit) return false;
  std::string key = pass;
  key += ": ";
  key += reason;
  return pairs.keys.insert(std::move(key)).second;
}

spdlog::logger* Core() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

}  // namespace

void NativeFullFrameDeclined(const char* pass, const std::string& reason) {
  g_declines.fetch_add(1, std::memory_order_relaxed);
  // Comes before the duplicate test, so the census also gets the repeats that the log drops.
  if (FLAGS_qel_native_coverage_census_storage_()) {
    NoteNativeCoverage(NativeCoverageTrackerInstance(), NativeCoverageState::Uncovered, 0,
                       std::string("pass:") + pass, "declined", 1, reason);
  }
  static LoggedPairs declined;
  std::lock_guard lock(declined.mutex);
  if (InsertOnce(declined, pass, reason)) {
    if (spdlog::logger* core = Core()) core->info("Native full frame {} declined: {}", pass, reason);
  }
}

void NativeFullFrameNoted(const char* pass, const std::string& reason) {
  static LoggedPairs noted;
  std::lock_guard lock(noted.mutex);
  if (InsertOnce(noted, pass, reason)) {
    if (spdlog::logger* core = Core()) core->info("Native full frame {}: {} (not a declined draw)", pass, reason);
  }
}

std::uint64_t NativeFullFrameDeclineCount() { return g_declines.load(std::memory_order_relaxed); }

std::uint64_t NativeFullFramePostFallbackCount() { return g_post_fallbacks.load(std::memory_order_relaxed); }
void CountNativeFullFramePostFallback() { g_post_fallbacks.fetch_add(1, std::memory_order_relaxed); }

}  // namespace qel::native
