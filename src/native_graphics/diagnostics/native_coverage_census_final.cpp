#include <atomic>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

std::atomic<bool> g_final_logged{false};

}  // namespace

void LogNativeCoverageCensusFinal() {
  if (!FLAGS_qel_native_coverage_census_storage_()) return;
  NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
  if (SnapshotNativeCoverage(tracker).frames == 0 || g_final_logged.exchange(true)) return;
  const std::vector<std::string> lines = BuildNativeCoverageReport(tracker, "final");
  spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"));
  if (core == nullptr || !core->should_log(spdlog::level::info)) return;
  for (const std::string& line : lines) core->info("{}", line);
}

void ResetNativeCoverageCensusFinalForTest() { g_final_logged = false; }

}  // namespace qel::native
