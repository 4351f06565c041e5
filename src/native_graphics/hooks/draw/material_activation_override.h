#pragma once

// The override of the guest's material activation (0x821B8E48): the native
// activation or the translated one, timed, optionally audited against a
// prediction of the render state and the pixel samplers made beforehand.
// A native activation that fails is logged and the translated activation
// runs after it, rewriting the same device words; audit mismatches are
// logged and counted and the result stands. No exception leaves it.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

void sub_821B8E48(PPCContext& ctx, std::uint8_t* base);

// Puts the override in the function table; false when another owns it.
bool InstallMaterialActivationOverride();

struct MaterialActivationAuditCounts {
  std::uint64_t state_checked = 0;
  std::uint64_t state_mismatches = 0;
  std::uint64_t sampler_checked = 0;
  std::uint64_t sampler_mismatches = 0;
  std::uint64_t native_failures = 0;
};
MaterialActivationAuditCounts MaterialActivationAuditsForTest();
void ResetMaterialActivationAuditsForTest();

}  // namespace qel::native
