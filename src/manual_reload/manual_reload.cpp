/*
 * Turns a button or key press into a reload by emptying the selected weapon's magazine in guest
 * memory just before the guest's own weapon update runs. OnPadState and SetKeyboardReloadHeld only
 * detect the press and leave a time-stamped request in the player's slot. WeaponUpdateBody later
 * takes that request, drops it when it is too old, and has TryStartManualReload check soldier and
 * weapon before the single write. The slots are atomics, so input and weapon update share no lock;
 * the pad and keyboard edge states have a mutex each.
 */
#include "manual_reload/manual_reload.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/spdlog.h>

#include "app_options.h"
#include "input_hooks/pad_filters.h"
#include "kuv/byte_order.h"
#include "kuv/cvar_define.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

KUV_DEFINE_bool(qel_manual_reload, false, "QELVANE",
                "Manual reload (not in the original game): a Reload key/button starts the selected weapon's reload "
                "as if its magazine had run dry");
KUV_DEFINE_string(qel_manual_reload_pad, "rs", "QELVANE",
                  "Controller button(s) for manual reload while the controller mapping's Reload row is unbound, "
                  "joined by '+' (a b x y start back lb rb ls rs up down left right), or off. Default rs: click the "
                  "right stick, which the game itself leaves unused");

namespace qel::reload {
namespace {

using native::GuestReader;

constexpr std::uint32_t kPlayers = 4;

// Soldier fields.
constexpr std::uint32_t kSoldierPlayerIndex = 0x1EC;
constexpr std::uint32_t kSoldierInputDisabled = 0x270;
constexpr std::uint32_t kSoldierCannotAct = 0x5B4;
constexpr std::uint32_t kSoldierInVehicle = 0x6E8;
constexpr std::uint32_t kSoldierWeapons = 0x720;
constexpr std::uint32_t kSoldierWeaponCount = 0x728;
constexpr std::uint32_t kSoldierSelectedWeapon = 0x780;
constexpr std::uint32_t kSoldierWeaponReady = 0x784;
// Weapon fields; the array's elements are this large.
constexpr std::uint64_t kWeaponSize = 0x580;
constexpr std::uint32_t kWeaponReloadTime = 0x180;
constexpr std::uint32_t kWeaponReloadTimer = 0x184;
constexpr std::uint32_t kWeaponKind = 0x19C;
constexpr std::uint32_t kWeaponFireTimer = 0x1C0;
constexpr std::uint32_t kWeaponCapacity = 0x320;
constexpr std::uint32_t kWeaponRounds = 0x324;
constexpr std::uint32_t kWeaponObjectsOut = 0x558;
constexpr std::uint32_t kWeaponActive = 0x57C;
constexpr std::uint32_t kWeaponActive2 = 0x57D;
constexpr std::uint32_t kWeaponKindDeploys = 2;
// The game options record: per player 64 bytes from here, 14 words.
constexpr std::uint32_t kOptionsPlayerBlocks = 0x934;
constexpr std::uint32_t kOptionsPlayerStride = 64;
constexpr std::uint32_t kControlTypeTechnical = 1;

// Indexed by the code TryStartManualReload returns, so the order here must follow its return
// values, from 0 for a start to 13 for a busy timer.
constexpr const char* kReasonTexts[] = {"start",
                                        "not the local player",
                                        "input disabled",
                                        "in a vehicle",
                                        "soldier cannot act",
                                        "no weapon",
                                        "weapon inactive",
                                        "weapon not ready",
                                        "weapon does not reload",
                                        "deployed objects still out",
                                        "already reloading",
                                        "magazine full",
                                        "firing",
                                        "reload timer busy"};

// One slot per player, not a queue: a second press before the weapon update looks only renews the
// time.
struct ReloadRequest {
  std::atomic<bool> pending{false};
  std::atomic<std::int64_t> time_ms{0};
};

struct PadSide {
  std::mutex mutex;
  // False until the option texts have been parsed once; it forces the first parse.
  bool valid = false;
  // The options' values last seen: the same snapshots need no comparison.
  std::shared_ptr<const std::string> reload_snapshot;
  std::shared_ptr<const std::string> chord_snapshot;
  std::string reload_text;
  std::string chord_text;
  std::uint16_t reload_mask = 0;
  std::uint16_t chord_mask = 0;
  std::array<PadReloadState, kPlayers> states{};
};

struct KeyboardSide {
  std::mutex mutex;
  bool key_held = false;
};

// A function-local static is built on first use, so callers do not depend on initialization order
// between source files.
std::array<ReloadRequest, kPlayers>& Requests() {
  static std::array<ReloadRequest, kPlayers> requests;
  return requests;
}
std::array<std::atomic<std::uint64_t>, kPlayers>& LastTicks() {
  static std::array<std::atomic<std::uint64_t>, kPlayers> ticks{};
  return ticks;
}
PadSide& Pad() {
  static PadSide pad;
  return pad;
}
KeyboardSide& Keyboard() {
  static KeyboardSide keyboard;
  return keyboard;
}

// Null selects the steady clock; tests put their own clock here.
std::atomic<std::int64_t (*)()> g_clock{nullptr};

std::int64_t NowMs() {
  if (auto* clock = g_clock.load(std::memory_order_acquire)) return clock();
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 1'000'000;
}

native::GuestOverride g_weapon_update{"manual reload weapon update", kWeaponUpdateAddress};

spdlog::logger* Core() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

// The field address, checked against the end of the guest space.
std::uint32_t Field(std::uint64_t object, std::uint64_t offset, std::uint64_t width) {
  // The sum is 64 bits wide, so it cannot wrap: object 0xFFFFFFFC with offset 0 and width 4 ends
  // exactly at the limit and passes, while offset 4 throws.
  if (object + offset + width > 0x1'0000'0000ull) throw std::runtime_error("guest record past the address space");
  return static_cast<std::uint32_t>(object + offset);
}
std::uint32_t U32(const GuestReader& reader, std::uint64_t object, std::uint32_t offset) {
  // Guest memory is big-endian, so words are converted on reading.
  return kuv::LoadBE32(reader.Bytes(Field(object, offset, 4), 4));
}
std::int32_t S32(const GuestReader& reader, std::uint64_t object, std::uint32_t offset) {
  return static_cast<std::int32_t>(U32(reader, object, offset));
}
std::uint8_t U8(const GuestReader& reader, std::uint64_t object, std::uint32_t offset) {
  return *reader.Bytes(Field(object, offset, 1), 1);
}

// Maps one pad button bit to the number the options record uses for it, or -1 for a button without
// one. The right stick, 0x0080, gives 9.
int GameButtonCode(std::uint16_t mask) {
  switch (mask) {
    case 0x1000: return 0;
    case 0x2000: return 1;
    case 0x4000: return 2;
    case 0x8000: return 3;
    case 0x0100: return 4;
    case 0x0200: return 5;
    case 0x0040: return 8;
    case 0x0080: return 9;
    default: return -1;
  }
}

// Whether the game assigns one of the reload buttons to an action of the
// player. An unreadable record counts as assigned: no request is better
// than one that fights the game's own button.
bool GameUsesButtons(std::uint8_t* base, std::uint32_t user, std::uint16_t reload_mask) {
  try {
    const GuestReader reader(base);
    const std::uint32_t options = kuv::LoadBE32(reader.Bytes(kGameOptionsPointerAddress, 4));
    // Without an options record there is no assignment to clash with.
    if (options == 0) return false;
    // Reads the player's 14 words in one piece, 56 of the 64 bytes. For user 1 the block starts at
    // 0x934 + 64 = 0x974.
    const std::uint8_t* block =
        reader.Bytes(Field(options, kOptionsPlayerBlocks + std::uint64_t{user} * kOptionsPlayerStride, 56), 56);
    std::array<std::uint32_t, 14> words{};
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = kuv::LoadBE32(block + i * 4);
    // Word 0 selects which group of assignments applies: words 3 to 6 when it is 1, otherwise
    // words 7 to 13. The other group is ignored, so its entries cannot block a reload.
    const std::size_t first = words[0] == kControlTypeTechnical ? 3 : 7;
    const std::size_t last = words[0] == kControlTypeTechnical ? 6 : 13;
    for (int bit = 0; bit < 16; ++bit) {
      const std::uint16_t mask = static_cast<std::uint16_t>(1u << bit);
      if ((reload_mask & mask) == 0) continue;
      const int code = GameButtonCode(mask);
      if (code < 0) continue;
      for (std::size_t i = first; i <= last; ++i) {
        if (words[i] == static_cast<std::uint32_t>(code)) return true;
      }
    }
    return false;
  } catch (const std::exception& error) {
    static std::atomic<std::uint32_t> reported{0};
    // The counter is shared by all players, and the first three failures are logged; pad polls
    // would otherwise repeat the warning endlessly.
    if (reported.fetch_add(1, std::memory_order_relaxed) < 3) {
      if (spdlog::logger* core = Core()) core->warn("Manual reload: game options record unreadable: {}", error.what());
    }
    return true;
  }
}

// The weapon's values for the log line; address 0 means no weapon, and the rest then stays 0.
struct WeaponView {
  std::uint32_t address = 0;
  std::int32_t rounds = 0;
  std::int32_t capacity = 0;
  std::int32_t reload_time = 0;
};

// The selected weapon's address, 0 when there is none.
std::uint32_t SelectedWeapon(const GuestReader& reader, std::uint32_t soldier) {
  const std::uint32_t array = U32(reader, soldier, kSoldierWeapons);
  const std::uint32_t count = U32(reader, soldier, kSoldierWeaponCount);
  const std::uint32_t selected = U32(reader, soldier, kSoldierSelectedWeapon);
  // The index must lie below the count: with three weapons 0 to 2 pass. A count of 0 thus means no
  // weapon as well.
  if (array == 0 || selected >= count) return 0;
  // Multiplied in 64 bits and checked for the whole element, so index 2 yields the array address
  // plus 0xB00 or throws.
  return Field(array, std::uint64_t{selected} * kWeaponSize, kWeaponSize);
}

WeaponView ViewWeapon(const GuestReader& reader, std::uint32_t soldier) {
  WeaponView view;
  view.address = SelectedWeapon(reader, soldier);
  if (view.address == 0) return view;
  view.rounds = S32(reader, view.address, kWeaponRounds);
  view.capacity = S32(reader, view.address, kWeaponCapacity);
  view.reload_time = S32(reader, view.address, kWeaponReloadTime);
  return view;
}

}  // namespace

bool ManualReloadEnabled() { return FLAGS_qel_manual_reload_storage_(); }

const char* ReloadReasonText(int code) {
  // Codes outside the table give "?" instead of reading past it.
  if (code < 0 || code >= static_cast<int>(std::size(kReasonTexts))) return "?";
  return kReasonTexts[code];
}

std::uint16_t ParsePadButtons(std::string_view text) { return ParsePadButtonList(text); }

// Reports the moment a button combination should act. A mask that shares no button with the chord
// fires on the press. One that does share a button fires on release, since only then is it known
// that the chord was not meant. With mask rs and chord back+rs, a click of rs alone fires when let
// go; pressing back meanwhile cancels it.
bool ComboEdge(PadReloadState& state, std::uint16_t final_buttons, std::uint16_t raw_buttons, std::uint16_t mask,
               std::uint16_t chord) {
  if (mask == 0) {
    state.held = state.spoiled = false;
    return false;
  }
  const bool all = (final_buttons & mask) == mask;
  if ((mask & chord) == 0) {
    const bool fires = all && !state.held;
    state.held = all;
    return fires;
  }
  // Looks at the raw buttons for the chord's remaining members, those outside the mask.
  const bool clean = (raw_buttons & chord & ~mask) == 0;
  if (all) {
    if (!state.held) state.spoiled = false;
    // Stays set until the next fresh press, so letting go of the other chord button first does not
    // revive the request.
    if (!clean) state.spoiled = true;
    state.held = true;
    return false;
  }
  const bool fires = state.held && clean && !state.spoiled;
  state.held = false;
  return fires;
}

// Answers 1 for the mapping's own Reload binding, 2 for the button list and 0 for nothing. The
// caller needs the difference because only the list yields to the game's assignments.
int PollPadReload(PadReloadState& state, const PadReloadInput& input, std::uint16_t reload_mask,
                  std::uint16_t chord_mask) {
  if (input.suppressed) {
    // Drops a half-finished press, so a combination let go during suppression requests nothing.
    state = {};
    return 0;
  }
  const bool bound = input.reload_pressed && input.has_reload_binding;
  const bool previous = state.bound_prev;
  state.bound_prev = bound;
  if (input.has_reload_binding) {
    // An existing binding replaces the button list altogether, so its edge state is cleared.
    state.held = state.spoiled = false;
    return bound && !previous ? 1 : 0;
  }
  return ComboEdge(state, input.final_buttons, input.raw_buttons, reload_mask, chord_mask) ? 2 : 0;
}

void OnPadState(std::uint8_t* base, std::uint32_t user, const PadReloadInput& input) {
  if (user >= kPlayers) return;
  int result = 0;
  bool enabled = false;
  std::uint16_t reload_mask = 0;
  {
    PadSide& pad = Pad();
    // Both snapshots are taken before the lock, which keeps option access outside the mutex.
    const std::shared_ptr<const std::string> reload_text = FLAGS_qel_manual_reload_pad_storage_().Snapshot();
    const std::shared_ptr<const std::string> chord_text = FLAGS_qel_menu_pad_chord_storage_().Snapshot();
    std::lock_guard lock(pad.mutex);
    // Comparing pointers is enough for the usual unchanged case. The stored snapshots hold their
    // strings alive, so a new string cannot appear at an old address.
    const bool same = pad.valid && reload_text == pad.reload_snapshot && chord_text == pad.chord_snapshot;
    pad.reload_snapshot = reload_text;
    pad.chord_snapshot = chord_text;
    // A new snapshot with equal text keeps the parsed masks.
    if (!same && (!pad.valid || *reload_text != pad.reload_text || *chord_text != pad.chord_text)) {
      pad.reload_text = *reload_text;
      pad.chord_text = *chord_text;
      pad.reload_mask = ParsePadButtons(pad.reload_text);
      pad.chord_mask = ParsePadChord(pad.chord_text);
      pad.valid = true;
    }
    reload_mask = pad.reload_mask;
    enabled = ManualReloadEnabled();
    if (enabled) {
      // Only user 0 has the menu chord; for the others the mask is 0, so their combinations fire
      // on the press.
      result = PollPadReload(pad.states[user], input, pad.reload_mask, user == 0 ? pad.chord_mask : 0);
    } else {
      // Clearing while disabled means no press from before is remembered when the option is turned
      // on.
      pad.states[user] = {};
    }
  }
  if (!enabled) return;
  // Guest memory is read only after a combination has fired, and outside the pad mutex.
  if (result == 2 && GameUsesButtons(base, user, reload_mask)) return;
  if (result == 1 || result == 2) RequestManualReload(user);
}

void RequestManualReload(std::uint32_t player) {
  if (!ManualReloadEnabled() || player >= kPlayers) return;
  ReloadRequest& request = Requests()[player];
  // The time goes in before the release store of the flag, so whoever sees the flag with acquire
  // order also sees a time at least this recent.
  request.time_ms.store(NowMs(), std::memory_order_relaxed);
  request.pending.store(true, std::memory_order_release);
}

void SetKeyboardReloadHeld(bool held) {
  bool pressed = false;
  {
    KeyboardSide& keyboard = Keyboard();
    std::lock_guard lock(keyboard.mutex);
    // Only the change from up to down counts, so key repeat yields one request.
    pressed = held && !keyboard.key_held;
    keyboard.key_held = held;
  }
  // The keyboard belongs to player 0. The request needs no keyboard state, so it is made after
  // unlocking.
  if (pressed) RequestManualReload(0);
}

// Forgets the held key without making a request; the next held report then counts as a new press.
void ReleaseKeyboardReload() {
  KeyboardSide& keyboard = Keyboard();
  std::lock_guard lock(keyboard.mutex);
  keyboard.key_held = false;
}

// Checks in a fixed order whether the soldier may reload now and answers the first obstacle's
// code. Nothing is written unless all checks pass, so a refusal leaves the guest's state
// untouched.
int TryStartManualReload(std::uint8_t* base, std::uint32_t soldier, std::int32_t player) {
  const GuestReader reader(base);
  if (U32(reader, soldier, 0) != kPlayerSoldierTag || player < 0 ||
      S32(reader, soldier, kSoldierPlayerIndex) != player) {
    return 1;
  }
  if (U8(reader, soldier, kSoldierInputDisabled) != 0) return 2;
  if (U32(reader, soldier, kSoldierInVehicle) != 0) return 3;
  if (U32(reader, soldier, kSoldierCannotAct) != 0) return 4;
  const std::uint32_t weapon = SelectedWeapon(reader, soldier);
  if (weapon == 0) return 5;
  if (U8(reader, weapon, kWeaponActive) == 0 || U8(reader, weapon, kWeaponActive2) == 0) return 6;
  if (U8(reader, soldier, kSoldierWeaponReady) == 0) return 7;
  const std::int32_t reload_time = S32(reader, weapon, kWeaponReloadTime);
  if (reload_time <= 0) return 8;
  // A weapon of kind 2 must wait until none of its objects is out.
  if (U32(reader, weapon, kWeaponKind) == kWeaponKindDeploys && U32(reader, weapon, kWeaponObjectsOut) != 0) return 9;
  const std::int32_t rounds = S32(reader, weapon, kWeaponRounds);
  // An empty magazine already has the state this function would create, so it counts as reloading.
  if (rounds <= 0) return 10;
  if (rounds >= S32(reader, weapon, kWeaponCapacity)) return 11;
  if (S32(reader, weapon, kWeaponFireTimer) > 0) return 12;
  // The timer must hold the full reload time, as when idle: with a reload time of 90 a timer of 40
  // is refused.
  if (S32(reader, weapon, kWeaponReloadTimer) != reload_time) return 13;
  // Zero rounds is the whole trigger; the guest's own update, called afterwards, does the reload.
  native::WriteGuestU32(reader, Field(weapon, kWeaponRounds, 4), 0);
  return 0;
}

namespace {

// Runs in front of the guest's weapon update and gives way to it on each return. The cheap tests
// come first because most calls have no request waiting.
void WeaponUpdateBody(native::OverrideCall& call) {
  const std::uint32_t soldier = call.ctx().r3.u32;
  if (!ManualReloadEnabled() || soldier == 0) return call.CallOriginal();
  const GuestReader reader(call.base());
  if (U32(reader, soldier, 0) != kPlayerSoldierTag) return call.CallOriginal();
  const std::uint32_t player = U32(reader, soldier, kSoldierPlayerIndex);
  // Only looks at the flag; the request is taken further down, after the tick test.
  if (player >= kPlayers || !Requests()[player].pending.load(std::memory_order_acquire)) return call.CallOriginal();
  const std::uint64_t ticks = SimulationTickCounter().load(std::memory_order_relaxed);
  if (ticks != 0) {
    // One look per tick and player.
    if (LastTicks()[player].exchange(ticks, std::memory_order_relaxed) == ticks) return call.CallOriginal();
  }
  ReloadRequest& request = Requests()[player];
  // Clears the request whatever follows, so a refused or expired one is not tried again.
  const bool previous = request.pending.exchange(false, std::memory_order_acq_rel);
  if (previous && ManualReloadEnabled() &&
      NowMs() - request.time_ms.load(std::memory_order_relaxed) <= kRequestLifetimeMs) {
    // Taken before the attempt, which may zero the rounds, so the log shows the ammunition at the
    // time of the request.
    const WeaponView weapon = ViewWeapon(reader, soldier);
    // Its one store comes last, after every check.
    const int code = TryStartManualReload(call.base(), soldier, static_cast<std::int32_t>(player));
    // Only code 0 has written to guest memory.
    if (code == 0) call.MarkGuestVisible();
    if (spdlog::logger* core = Core()) {
      core->info("Manual reload: player {} weapon {:#x} ammo {}/{} reload {} -> {}", player, weapon.address,
                 weapon.rounds, weapon.capacity, weapon.reload_time, ReloadReasonText(code));
    }
  }
  // Comes after the store, so this same update already sees the empty magazine.
  call.CallOriginal();
}

}  // namespace

void OnWeaponUpdate(PPCContext& ctx, std::uint8_t* base) {
  native::RunGuestOverride(g_weapon_update, ctx, base, WeaponUpdateBody);
}

bool InstallManualReloadOverride() { return native::InstallGuestOverride(g_weapon_update, &OnWeaponUpdate); }

void SetReloadClockForTest(std::int64_t (*now_ms)()) { g_clock.store(now_ms, std::memory_order_release); }

void ClearReloadRequestsForTest() {
  for (ReloadRequest& request : Requests()) {
    request.pending.store(false);
    request.time_ms.store(0);
  }
}

// Clears requests, tick marks, pad state and the held key; a clock set for a test stays in place.
void ResetManualReloadForTest() {
  ClearReloadRequestsForTest();
  for (auto& tick : LastTicks()) tick.store(0);
  {
    std::lock_guard lock(Pad().mutex);
    // Makes the next pad poll parse both option texts again.
    Pad().valid = false;
    Pad().reload_snapshot = Pad().chord_snapshot = nullptr;
    Pad().states = {};
  }
  ReleaseKeyboardReload();
}

bool ReloadPendingForTest(std::uint32_t player) {
  return player < kPlayers && Requests()[player].pending.load(std::memory_order_acquire);
}

}  // namespace qel::reload
