/*
 * Logs who registers which worker callback, through one override that runs the guest routine in
 * every case and reports its inputs afterwards. An atomic counter numbers the registrations across
 * threads and also decides which of them are logged.
 */
#include "native_graphics/hooks/diagnostics/worker_callback_audit.h"

#include <atomic>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

GuestOverride g_registration{"worker callback audit", kWorkerCallbackRegistrationAddress};
std::atomic<std::uint64_t> g_registrations{0};

spdlog::logger* CoreLogger() {
  static const kuv::LogCategoryId core = kuv::RegisterLogCategory("core");
  return kuv::GetLoggerRaw(core);
}

// r3 worker, r4 mode, r5 callback, r6 context.
void RegistrationHook(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_registration, ctx, base, [](OverrideCall& call) {
    // Tested on each call, so the audit follows the option at run time; registrations made while
    // it is off are not counted.
    if (!FLAGS_qel_native_worker_callback_audit_storage_()) {
      call.CallOriginal();
      return;
    }
    // A reference to the live registers, not a copy. The values are therefore copied out one by
    // one before the guest routine can overwrite them.
    const PPCContext& regs = call.ctx();
    const std::uint32_t worker = regs.r3.u32;
    const std::uint32_t mode = regs.r4.u32;
    const std::uint32_t callback = regs.r5.u32;
    const std::uint32_t context = regs.r6.u32;
    const auto caller_return = static_cast<std::uint32_t>(regs.lr);
    call.CallOriginal();

    // fetch_add returns the old value, so numbering starts at 1. The count also rises when there
    // is no logger.
    const std::uint64_t sequence = g_registrations.fetch_add(1, std::memory_order_relaxed) + 1;
    spdlog::logger* core = CoreLogger();
    if (core == nullptr) return;
    const spdlog::source_loc where{"src/native_graphics/hooks/diagnostics/worker_callback_audit.cpp", 0,
                                   "sub_8243A000"};
    // Registration 256 is the last one logged and 257 writes the warning. Each number is handed
    // out once, so the warning appears once until the counter is reset.
    if (sequence <= kWorkerCallbackLogLimit) {
      core->log(where, spdlog::level::info,
                "Native worker callback registration: sequence={}, worker={:#x}, mode={}, callback={:#x}, "
                "context={:#x}, caller_return={:#x} (inputs; observed workload only)",
                sequence, worker, mode, callback, context, caller_return);
    } else if (sequence == kWorkerCallbackLogLimit + 1) {
      core->log(where, spdlog::level::warn,
                "Native worker callback audit truncated: registration limit 256 reached; later registrations are "
                "not logged");
    }
  });
}

}  // namespace

bool InstallWorkerCallbackAudit() { return InstallGuestOverride(g_registration, &RegistrationHook); }

std::uint64_t WorkerCallbackRegistrationsForTest() { return g_registrations.load(); }

void ResetWorkerCallbackAuditForTest() { g_registrations.store(0); }

}  // namespace qel::native
