#pragma once

// The render-worker callback audit: while qel_native_worker_callback_audit
// is on, an override of the guest's worker-callback registration logs the
// first 256 registrations (who registered what, for writer provenance).

#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kWorkerCallbackRegistrationAddress = 0x8243A000;
inline constexpr std::uint64_t kWorkerCallbackLogLimit = 256;

bool InstallWorkerCallbackAudit();

// Registrations seen while the audit was on; tests reset it.
std::uint64_t WorkerCallbackRegistrationsForTest();
void ResetWorkerCallbackAuditForTest();

}  // namespace qel::native
