#pragma once

// The process-wide render-object registry. For now it holds its two
// per-tick budgets; the registry tick takes at most that many entries from
// each of its two rotating entry lists per tick.

#include <cstdint>

namespace qel::native {

class NativeRenderRegistry final {
 public:
  NativeRenderRegistry(std::uint64_t refresh_budget, std::uint64_t probe_budget);
  NativeRenderRegistry(const NativeRenderRegistry&) = delete;
  NativeRenderRegistry& operator=(const NativeRenderRegistry&) = delete;

  // Refresh-ring items a full tick may take.
  std::uint64_t refresh_budget = 0;
  // Probe-ring items a light tick may take.
  std::uint64_t probe_budget = 0;
};

// The one registry, created on first use and never destroyed.
NativeRenderRegistry& GetNativeRenderRegistry();

}  // namespace qel::native
