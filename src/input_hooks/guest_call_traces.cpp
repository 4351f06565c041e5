/*
 * Wraps eight guest routines so that their arguments and results can be logged without changing
 * what they do. Each row of g_traces holds one routine's log text, override site and counter, and
 * Trace<Index> yields a separate plain function for each row, since the install call takes a bare
 * function pointer. A wrapper saves the argument registers, runs the guest routine, then logs if
 * tracing is on and the row has log lines left. Rows and wrappers are matched by index alone.
 */
#include "input_hooks/guest_call_traces.h"

#include <array>
#include <atomic>
#include <utility>

#include <spdlog/spdlog.h>

#include "app_options.h"
#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

namespace qel::input {
namespace {

using native::GuestOverride;
using native::OverrideCall;

// The notification flag must fit the message. Plain rows print five arguments and r3; notification
// rows print four arguments, r3 and a message id. Both pass six values, so a wrong flag would
// mislabel them without a format error.
struct TracedRoutine {
  const char* function;  // the log record's function
  const char* message;
  bool notification;
  GuestOverride site;
  // Several guest threads call these; counted atomically.
  std::atomic<std::uint32_t> calls{0};
};

TracedRoutine g_traces[] = {
    {"sub_8212EA50", "XamShowSigninUI (sub_8212EA50): args={:#x},{:#x},{:#x},{:#x},{:#x} -> r3={:#x}", false,
     {"XamShowSigninUI trace", 0x8212EA50}},
    {"sub_8212EA58", "XamShowDeviceSelectorUI (sub_8212EA58): args={:#x},{:#x},{:#x},{:#x},{:#x} -> r3={:#x}", false,
     {"XamShowDeviceSelectorUI trace", 0x8212EA58}},
    {"sub_821FAF78", "SigninState wrapper (sub_821FAF78): args={:#x},{:#x},{:#x},{:#x},{:#x} -> r3={:#x}", false,
     {"sign-in state trace", 0x821FAF78}},
    {"sub_821FB068", "XamContentCreateEx wrapper (sub_821FB068): args={:#x},{:#x},{:#x},{:#x},{:#x} -> r3={:#x}",
     false, {"XamContentCreateEx trace", 0x821FB068}},
    {"sub_8212EA48", "XamNotifyCreateListener (sub_8212EA48): args={:#x},{:#x},{:#x},{:#x},{:#x} -> r3={:#x}", false,
     {"XamNotifyCreateListener trace", 0x8212EA48}},
    {"sub_823E4F88",
     "XamUserReadProfileSettings wrapper (sub_823E4F88): args={:#x},{:#x},{:#x},{:#x},{:#x} -> r3={:#x}", false,
     {"XamUserReadProfileSettings trace", 0x823E4F88}},
    {"sub_82178568", "XNotifyGetNext (sub_82178568): args={:#x},{:#x},{:#x},{:#x} -> r3={:#x} id={:#x}", true,
     {"XNotifyGetNext trace", 0x82178568}},
    {"sub_820A6B10", "XNotifyGetNext (sub_820A6B10): args={:#x},{:#x},{:#x},{:#x} -> r3={:#x} id={:#x}", true,
     {"XNotifyGetNext trace 2", 0x820A6B10}},
};
// Compares the lengths only. The addresses in the header's list and in this table have to be kept
// equal by hand.
static_assert(std::size(g_traces) == std::size(kTracedRoutines));

// Whether this call is among the first kTraceLimit counted ones.
bool TakeLogSlot(TracedRoutine& routine) {
  // fetch_add returns the count before this call, so the 30th call sees 29 and is logged, and the
  // 31st sees 30 and is not. The counter keeps rising after that.
  return routine.calls.fetch_add(1, std::memory_order_relaxed) < kTraceLimit;
}

// The message id through the checked reader; 0 when there is none or it
// cannot be read.
std::uint32_t MessageId(std::uint8_t* base, std::uint32_t address) {
  if (address == 0) return 0;
  try {
    // An address the reader rejects turns into id 0 in the log line instead of an error in the
    // wrapper.
    return kuv::LoadBE32(native::GuestReader(base).Bytes(address, 4));
  } catch (const std::exception&) {
    return 0;
  }
}

template <std::size_t Index>
void Trace(PPCContext& ctx, std::uint8_t* base) {
  TracedRoutine& routine = g_traces[Index];
  native::RunGuestOverride(routine.site, ctx, base, [&](OverrideCall& call) {
    PPCContext& regs = call.ctx();
    // Copied before the guest routine runs, since it returns its result in r3 and may reuse the
    // other registers.
    const std::uint32_t args[5] = {regs.r3.u32, regs.r4.u32, regs.r5.u32, regs.r6.u32, regs.r7.u32};
    call.CallOriginal();
    // Tested before a log slot is taken, so calls made with tracing off leave the limit untouched.
    if (!FLAGS_qel_trace_input_storage_()) return;
    const std::uint32_t r3 = regs.r3.u32;
    // A poll that returned nothing is skipped before the slot is taken; otherwise empty polls
    // would soon use up all 30 lines.
    if (routine.notification && r3 == 0) return;
    if (!TakeLogSlot(routine)) return;
    spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"));
    if (core == nullptr) return;
    const spdlog::source_loc where{__FILE__, __LINE__, routine.function};
    try {
      if (routine.notification) {
        // The third argument, r5, is the guest address where the routine leaves the message id, so
        // it is read after the call.
        core->log(where, spdlog::level::info, fmt::runtime(routine.message), args[0], args[1], args[2], args[3], r3,
                  MessageId(call.base(), args[2]));
      } else {
        core->log(where, spdlog::level::info, fmt::runtime(routine.message), args[0], args[1], args[2], args[3],
                  args[4], r3);
      }
    } catch (const std::exception& error) {
      native::NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
    }
  });
}

// Expands the indices 0 to 7 into pointers to Trace<0> to Trace<7>, so a row added to the table
// gets its wrapper without further code.
template <std::size_t... Index>
constexpr std::array<PPCFunc*, sizeof...(Index)> Wrappers(std::index_sequence<Index...>) {
  return {&Trace<Index>...};
}
constexpr auto kWrappers = Wrappers(std::make_index_sequence<std::size(g_traces)>());

}  // namespace

bool InstallGuestCallTraces() {
  bool installed = true;
  for (std::size_t i = 0; i < std::size(g_traces); ++i) {
    // Each install is tried even after a failure, because the call comes before the &&.
    installed = native::InstallGuestOverride(g_traces[i].site, kWrappers[i]) && installed;
  }
  return installed;
}

std::uint32_t TraceCountForTest(std::uint32_t address) {
  for (const TracedRoutine& routine : g_traces) {
    // Can exceed kTraceLimit: 35 traced calls give 35 here but 30 log lines. An address outside
    // the table gives 0, like a routine that has not been counted yet.
    if (routine.site.guest_address == address) return routine.calls.load();
  }
  return 0;
}

void ResetGuestCallTracesForTest() {
  for (TracedRoutine& routine : g_traces) routine.calls.store(0);
}

}  // namespace qel::input
