/*
 * Runs the delay-load guard's decision through a table of notifications, modules and back-end
 * names. A refusal needs all three: notification 2, the module d3d11.dll in either letter case,
 * and a back-end name that begins with lower-case d3d12.
 */
#include "native_graphics/presentation/native_delay_load_guard.h"

#include <gtest/gtest.h>

namespace qel::native {
namespace {

TEST(DelayLoadGuard, RefusesD3D11OnlyBeforeTheLookupOnAD3D12Run) {
  const struct {
    std::uint32_t notification;
    const char* module;
    const char* backend;
    bool refused;
  } cases[] = {
      {2, "d3d11.dll", "d3d12", true},
      {2, "D3D11.DLL", "d3d12", true},
      {2, "d3d11.dll", "d3d12_warp", true},
      {2, "d3d11.dll", "d3d12-anything", true},
      {2, "d3d11.dll", "D3D12", false},
      {2, "d3d11.dll", "d3d11", false},
      {2, "d3d11.dll", "d3d11-warp", false},
      {2, "d3d11.dll", "", false},
      {2, "d3d12.dll", "d3d12", false},
      {2, "d3d11.dll.bak", "d3d12", false},
      {2, nullptr, "d3d12", false},
      {0, "d3d11.dll", "d3d12", false},  // start of processing
      {1, "d3d11.dll", "d3d12", false},  // before the module is loaded
      {5, "d3d11.dll", "d3d12", false},  // end of processing
  };
  // A null module is a valid input that is not refused; the failure text replaces it, because a
  // null string must not be streamed.
  for (const auto& row : cases) {
    EXPECT_EQ(DelayLoadGuardRefuses(row.notification, row.module, row.backend), row.refused)
        << row.notification << ' ' << (row.module ? row.module : "(null)") << ' ' << row.backend;
  }
}

}  // namespace
}  // namespace qel::native
