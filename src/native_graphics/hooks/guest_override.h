#pragma once

// One override of a guest routine: the record its installation and its
// boundary share. Each override defines one with static storage, e.g.
//   GuestOverride g_scene_clear{"scene clear", 0x821A5000};

#include <atomic>
#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

struct GuestOverride {
  GuestOverride(const char* override_name, std::uint32_t address) : name(override_name), guest_address(address) {}
  GuestOverride(const GuestOverride&) = delete;
  GuestOverride& operator=(const GuestOverride&) = delete;

  // For the log; static text.
  const char* const name;
  const std::uint32_t guest_address;
  // What the installation displaced in the function table (the translated
  // routine or null); the guest path calls it.
  std::atomic<PPCFunc*> original{nullptr};
  // Failures caught at the boundary, for the log's rate limit.
  std::atomic<std::uint64_t> failures{0};
};

}  // namespace qel::native
