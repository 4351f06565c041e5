/*
 * Runs host code around the guest's two pad routines, the state read and the vibration call. After
 * the guest has filled its 16-byte record, ReworkRead decodes it, asks the menu gate whether the
 * game may see it, applies dead zones and then the remap, and writes the result back in place.
 * Manual reload is told about each successful read, held back or not. Guest threads may do this at
 * once, so counters and trace marks are atomics and the parsed remaps sit behind a mutex.
 */
#include "input_hooks/controller_hooks.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "app_options.h"
#include "input_hooks/guest_call_traces.h"
#include "input_hooks/pad_filters.h"
#include "input_hooks/pad_remap.h"
#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "kuv/system/xthread.h"
#include "manual_reload/manual_reload.h"
#include "menu/menu_input_gate.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

namespace qel::input {
namespace {

using native::GuestOverride;
using native::OverrideCall;

// With tracing on, an unchanged pad is still logged when the read count reaches a multiple of
// this, so a quiet log shows that polling goes on.
constexpr std::uint32_t kTraceEvery = 6000;
// Sizes the cache arrays as well, so RemapOf may be called only with a user index below it.
constexpr std::uint32_t kRemappedPlayers = 2;

GuestOverride g_get_state{"XInputGetState", kXInputGetStateAddress};
GuestOverride g_set_state{"XInputSetState", kXInputSetStateAddress};

// Guest threads poll at once; counters and trace marks are atomics.
std::atomic<std::uint32_t> g_reads{0};
// Wider than the 32-bit result code so that -1 can equal none of them: the first result counts as
// a change.
std::atomic<std::int64_t> g_last_rc{-1};
std::atomic<std::uint32_t> g_last_buttons{0xFFFF};
// Player 1's packet number in the last read made while the menu held the
// game (0: none; the system numbers from 1).
std::atomic<std::uint32_t> g_held_packet{0};

// The mutex guards all three arrays, which are indexed by user and change together.
struct RemapCache {
  std::mutex mutex;
  // The option's value last seen: the same snapshot needs no comparison.
  std::array<std::shared_ptr<const std::string>, kRemappedPlayers> snapshot;
  std::array<std::string, kRemappedPlayers> text;
  std::array<PadRemap, kRemappedPlayers> remap;
};
RemapCache& Remaps() {
  static RemapCache cache;
  return cache;
}

spdlog::logger* Core() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

bool Traced(std::uint32_t user) { return user == 0 && FLAGS_qel_trace_input_storage_(); }

// Returns a copy, so the caller can edit the remap, as DropReloadSource does, without changing the
// cached one.
PadRemap RemapOf(std::uint32_t user) {
  const std::shared_ptr<const std::string> text =
      (user == 0 ? FLAGS_qel_pad_remap_p1_storage_() : FLAGS_qel_pad_remap_p2_storage_()).Snapshot();
  RemapCache& cache = Remaps();
  std::lock_guard lock(cache.mutex);
  // Comparing pointers is enough because the cache holds a reference to the old string: its
  // address cannot be reused for a new value while it is stored here.
  if (text == cache.snapshot[user]) return cache.remap[user];
  cache.snapshot[user] = text;
  // A new snapshot can carry the same text. Then it is neither parsed nor logged again.
  if (*text != cache.text[user]) {
    cache.text[user] = *text;
    cache.remap[user] = ParsePadRemap(*text);
    if (spdlog::logger* core = Core()) {
      // The formatted record, never the raw text: it may be anything.
      core->log(spdlog::source_loc{__FILE__, __LINE__, "RemapPad"}, spdlog::level::info,
                "Controller remap, player {}: \"{}\"", user + 1, FormatPadRemap(cache.remap[user]));
    }
  }
  return cache.remap[user];
}

// With manual reload off, a reload source is dropped, and a remap of the
// form reload=K,K=none gives button K back to itself.
void DropReloadSource(PadRemap& remap) {
  // With "reload=x,x=none" k is 2, the slot of X. No target uses it and its own slot is unbound,
  // so X becomes X again. With "reload=x,x=none,a=x" X already acts as A, so its own slot stays
  // unbound.
  const std::uint8_t k = remap.reload_source;
  if (k == kUnbound) return;
  remap.reload_source = kUnbound;
  if (k >= remap.source.size()) return;
  for (const std::uint8_t source : remap.source) {
    if (source == k) return;
  }
  if (remap.source[k] == kUnbound) remap.source[k] = k;
}

// The record is big-endian: bytes 0 to 3 hold the packet number, 4 and 5 the buttons, 6 and 7 the
// triggers, and 8 to 15 the four stick axes. WriteGamepad must keep the same layout.
PadState ReadGamepad(const std::uint8_t* record) {
  PadState pad;
  pad.buttons = kuv::LoadBE16(record + 4);
  pad.left_trigger = record[6];
  pad.right_trigger = record[7];
  pad.left_x = static_cast<std::int16_t>(kuv::LoadBE16(record + 8));
  pad.left_y = static_cast<std::int16_t>(kuv::LoadBE16(record + 10));
  pad.right_x = static_cast<std::int16_t>(kuv::LoadBE16(record + 12));
  pad.right_y = static_cast<std::int16_t>(kuv::LoadBE16(record + 14));
  return pad;
}

// Each half goes through uint16 first. A negative low value would otherwise be sign-extended over
// the high half; Pair(1, -1) gives 0x0001FFFF.
std::uint32_t Pair(std::int16_t high, std::int16_t low) {
  return (std::uint32_t{static_cast<std::uint16_t>(high)} << 16) | static_cast<std::uint16_t>(low);
}

// The three gamepad words; the packet number stays.
void WriteGamepad(std::uint8_t* record, const PadState& pad) {
  native::ExchangeGuestU32(record + 4, (std::uint32_t{pad.buttons} << 16) | (std::uint32_t{pad.left_trigger} << 8) |
                                           pad.right_trigger);
  native::ExchangeGuestU32(record + 8, Pair(pad.left_x, pad.left_y));
  native::ExchangeGuestU32(record + 12, Pair(pad.right_x, pad.right_y));
}

void TraceFailedRead(std::uint32_t user, std::uint32_t rc, std::uint32_t state_address) {
  if (user != 0) return;
  // The mark is updated even with tracing off, and a failure that repeats, such as an absent pad
  // polled every frame, is logged once.
  const std::int64_t previous = g_last_rc.exchange(rc, std::memory_order_relaxed);
  if (!Traced(user) || previous == rc) return;
  if (spdlog::logger* core = Core()) {
    core->info("XInputGetState hook: user={} rc={:#x} state={:#x}", user, rc, state_address);
  }
}

void TraceRead(std::uint32_t user, std::uint32_t count, std::uint32_t packet, std::uint16_t buttons) {
  if (!Traced(user)) return;
  // Both marks are exchanged before the test below, so each is up to date whether or not this read
  // is logged. Storing 0 here makes a later failure count as a change.
  const std::int64_t last_rc = g_last_rc.exchange(0, std::memory_order_relaxed);
  const std::uint32_t last_buttons = g_last_buttons.exchange(buttons, std::memory_order_relaxed);
  if (last_rc == 0 && last_buttons == buttons && count % kTraceEvery != 0) return;
  if (spdlog::logger* core = Core()) {
    core->info("XInputGetState hook: user={} rc={:#x} buttons={:#06x} packet={} (call {})", user, 0, buttons, packet,
               count);
  }
}

// After the guest's read; r3 (rc) is the guest's and is not touched.
void ReworkRead(std::uint8_t* base, std::uint32_t user, std::uint32_t state_address, std::uint32_t rc,
                bool began_held) {
  // A failed read, or one without a record, is not counted and leaves guest memory as it was.
  if (rc != 0 || state_address == 0) return TraceFailedRead(user, rc, state_address);
  const std::uint32_t count = g_reads.fetch_add(1, std::memory_order_relaxed) + 1;
  const native::GuestReader reader(base);
  // Checked once for the whole record: nothing is stored unless all of it
  // may be.
  std::uint8_t* record = native::ResolveGuestWriteBytes(reader, state_address, 16, 4);
  const PadState raw = ReadGamepad(record);
  TraceRead(user, count, kuv::LoadBE32(record), raw.buttons);

  // The system answers zeros while the menu holds the game (or the UI has
  // the mouse): a read that began then tells nothing of the pad, though the
  // menu closed meanwhile, and neither does one whose packet has not moved
  // since.
  const std::uint32_t packet = kuv::LoadBE32(record);
  // Starts as suppressed, so a read that began while the menu held the game is blanked without
  // asking the gate.
  std::uint32_t filtered = MenuInputGate::kSuppressed;
  if (began_held) {
    if (user == 0) g_held_packet.store(packet, std::memory_order_relaxed);
  } else {
    // If packet 57 was stored while the menu was open, later reads that still carry 57 are not
    // fresh and 58 is. Other users have no stored packet and count as fresh.
    const bool fresh = user != 0 || packet != g_held_packet.load(std::memory_order_relaxed);
    filtered =
        MenuInputGate::Instance().FilterPad(raw, *FLAGS_qel_menu_pad_chord_storage_().Snapshot(), user == 0, fresh);
  }
  if (filtered & MenuInputGate::kSuppressed) {
    WriteGamepad(record, PadState{});
    // The guest's record is blank by now, but manual reload still gets the real buttons along with
    // the suppressed mark.
    reload::OnPadState(base, user, {.suppressed = true, .raw_buttons = raw.buttons});
    return;
  }
  PadState gated = raw;
  // The gate's result carries the permitted buttons in its low 16 bits; the cast drops anything
  // above them.
  gated.buttons = static_cast<std::uint16_t>(filtered);

  const PadDeadZones zones = PadDeadZonesFromPercent(
      FLAGS_qel_pad_left_deadzone_storage_(), FLAGS_qel_pad_right_deadzone_storage_(),
      FLAGS_qel_pad_trigger_threshold_storage_());
  std::optional<PadRemap> remap;
  if (user < kRemappedPlayers) {
    remap = RemapOf(user);
    if (!reload::ManualReloadEnabled()) DropReloadSource(*remap);
  }
  // Must come after DropReloadSource, so that it is false whenever manual reload is off.
  const bool has_reload_binding = remap && remap->reload_source != kUnbound;
  // Dead zones come before the remap, so they belong to the physical stick: with swap_sticks the
  // left zone still shapes the left stick, which the game then sees as the right one.
  const PadState zoned = ApplyPadDeadZones(gated, zones);
  RemappedPad out{zoned, false};
  if (remap) out = ApplyPadRemap(zoned, *remap);
  WriteGamepad(record, out.state);
  reload::OnPadState(base, user,
                     {.suppressed = false,
                      .raw_buttons = raw.buttons,
                      .final_buttons = out.state.buttons,
                      .has_reload_binding = has_reload_binding,
                      .reload_pressed = out.reload_pressed});
}

void GetStateBody(OverrideCall& call) {
  // The arguments and the gate's state are taken before the guest routine runs, because it puts
  // its result in r3 and the menu may close meanwhile.
  const std::uint32_t user = call.ctx().r3.u32;
  const std::uint32_t state_address = call.ctx().r4.u32;
  const bool began_held = MenuInputGate::Instance().State() == MenuGateState::kHeld;
  call.CallOriginal();
  try {
    ReworkRead(call.base(), user, state_address, call.ctx().r3.u32, began_held);
  } catch (const kuv::system::GuestThreadExit&) {
    // Caught first and rethrown, so that a guest thread's exit goes on unwinding and is not noted
    // as a failed override.
    throw;
  } catch (const std::exception& error) {
    // The guest keeps what its own routine wrote.
    native::NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
  }
}

void SetStateBody(OverrideCall& call) {
  const std::uint32_t vibration = call.ctx().r4.u32;
  // With rumble off the guest's own record is overwritten, so its caller finds zeros there
  // afterwards. One 32-bit store covers both 16-bit motor speeds.
  if (!FLAGS_qel_rumble_storage_() && vibration != 0) {
    const native::GuestReader reader(call.base());
    std::uint8_t* record = native::ResolveGuestWriteBytes(reader, vibration, 4, 4);
    call.MarkGuestVisible();
    native::ExchangeGuestU32(record, 0);
  }
  call.CallOriginal();
}

}  // namespace

void sub_8212EA20(PPCContext& ctx, std::uint8_t* base) { native::RunGuestOverride(g_get_state, ctx, base, GetStateBody); }

void XInputSetStateHook(PPCContext& ctx, std::uint8_t* base) {
  native::RunGuestOverride(g_set_state, ctx, base, SetStateBody);
}

bool InstallControllerHooks() {
  bool installed = native::InstallGuestOverride(g_get_state, &sub_8212EA20);
  // The install call stands left of && so that it runs even when an earlier one failed. Swapping
  // the operands would skip the remaining hooks after the first failure.
  installed = native::InstallGuestOverride(g_set_state, &XInputSetStateHook) && installed;
  installed = reload::InstallManualReloadOverride() && installed;
  installed = InstallGuestCallTraces() && installed;
  return installed;
}

std::uint32_t ControllerReadCount() { return g_reads.load(); }

void ResetControllerHooksForTest() {
  g_reads.store(0);
  g_last_rc.store(-1);
  g_last_buttons.store(0xFFFF);
  g_held_packet.store(0);
  // Snapshot, text and remap are cleared together: a leftover text equal to the option's would
  // keep RemapOf from parsing it again, leaving the default remap in use.
  RemapCache& cache = Remaps();
  std::lock_guard lock(cache.mutex);
  cache.snapshot = {};
  cache.text = {};
  cache.remap = {};
}

}  // namespace qel::input
