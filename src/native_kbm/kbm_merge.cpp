/*
 * Lays keyboard and mouse input over the value records of a guest input device, after the guest's
 * own update has filled them. MergeBody runs the guest routine and then MergeAfterGuestRoutine,
 * which drains the input, turns it into held actions, plans the stores in ValueStores and commits
 * them together. Mouse motion takes one of two ways: into the handoff while aim keeps claiming it,
 * or onto the stick records once claims stop. The bindings cache and the handoff are shared state
 * under MergeMutex, which the aim code takes as well.
 */
#include "native_kbm/kbm_merge.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <span>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "kuv/system/xthread.h"
#include "manual_reload/manual_reload.h"
#include "menu/menu_input_gate.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_kbm/kbm_guest_fields.h"
#include "native_kbm/kbm_latency_marks.h"
#include "native_kbm/kbm_options.h"
#include "native_kbm/kbm_state.h"
#include "native_kbm/kbm_sweep.h"

namespace qel::kbm {
namespace {

native::GuestOverride g_device_update{"keyboard and mouse merge", kDeviceUpdateAddress};

using native::GuestReader;

// Indexed by pad button; the value is the guest button index that ButtonRecord looks up.
constexpr std::uint32_t kGuestButtonOf[kPadButtonCount] = {0, 1, 2, 3, 10, 11, 0xFF, 0xFF, 8, 9, 12, 13};
// The two triggers are absent because the merge writes them as a group of four value records
// instead.
constexpr std::uint32_t kWrittenPadButtons[] = {
    kPadA,     kPadB,   kPadX, kPadY, kPadLeftShoulder, kPadRightShoulder, kPadLeftStickPress, kPadRightStickPress,
    kPadStart, kPadBack};
// At sensitivity 1, 25 counts in a poll push the stick halfway and 50 or more push it fully.
constexpr float kStickPerCount = 0.02f;

struct MergeState {
  KeyBindingCache bindings;
  AimHandoff handoff;
};

MergeState& Merge() {
  static MergeState state;
  return state;
}

std::atomic<std::uint32_t> g_poll_lines{0};
std::atomic<std::uint32_t> g_skipped_stores{0};

spdlog::logger* Core() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

// The caller holds MergeMutex. Setting polls to the threshold makes the next mouse-look merge
// drive the stick at once, until an aim claim sets it back to 0; a cleared pending flag keeps
// ClaimCounts from taking motion directly.
void ResetHandoffLocked(AimHandoff& handoff) {
  handoff.pending_x = handoff.pending_y = 0.0f;
  handoff.polls = AimHandoff::kStickAfterPolls;
  handoff.pending = false;
}

// The value stores of one merge, planned before any is made; on the stack,
// as the merge runs on every poll.
class ValueStores final {
 public:
  // Keeps a reference, so the reader must outlive this object.
  explicit ValueStores(const GuestReader& reader) : reader_(reader) {}

  // A record word of 0 means no record; the write is skipped.
  void Add(std::uint32_t record, float value) {
    if (record == 0) return;
    // A full plan of 10 buttons, 4 trigger, 8 movement, 6 menu and 4 stick records is exactly 32
    // stores. A new group of stores must be added to kMostStores too, or this throws and the whole
    // merge is lost.
    if (count_ == stores_.size()) throw std::logic_error("keyboard and mouse merge planned too many stores");
    stores_[count_++] = {record, value};
  }
  // Each store's record is checked on its own: an unwritable one is skipped
  // (reported at a falling rate), the others land, in order.
  void Commit() {
    // Planning order is kept because a record may be planned twice, and the later value has to
    // win.
    for (const Store& store : std::span(stores_.data(), count_)) {
      std::uint8_t* host = nullptr;
      try {
        host = native::ResolveGuestWriteBytes(reader_, GuestField(store.record, kValueOffset), 4, 4);
      } catch (const std::exception& error) {
        const std::uint32_t n = g_skipped_stores.fetch_add(1, std::memory_order_relaxed) + 1;
        // Warns for skips 1, 2, 3 and 4, then at 8, 16, 32 and each further power of two.
        if ((n <= 4 || std::has_single_bit(n)) && Core() != nullptr) {
          Core()->warn("Native K/M: input value record {:#x} is not writable ({}); skipped ({} so far)", store.record,
                       error.what(), n);
        }
        continue;
      }
      native::ExchangeGuestU32(host, std::bit_cast<std::uint32_t>(store.value));
    }
  }

 private:
  struct Store {
    std::uint32_t record;
    float value;
  };
  // The most one merge plans: the written buttons, four trigger, eight
  // movement, six menu and four stick records.
  static constexpr std::size_t kMostStores = std::size(kWrittenPadButtons) + 4 + 8 + 6 + 4;

  const GuestReader& reader_;
  std::array<Store, kMostStores> stores_{};
  std::size_t count_ = 0;
};

struct DeviceWords {
  std::uint32_t skip = 0;
  std::uint32_t button_array = 0;
  std::uint32_t button_count = 0;
  // Takes a byte offset within the device record, not an index: kDeviceSkip + 8 gives words[2].
  // The offset must lie from kDeviceSkip up to, but not including, kDeviceRecordEnd.
  std::uint32_t Value(std::uint32_t offset) const { return words[(offset - kDeviceSkip) / 4]; }
  std::uint32_t words[(kDeviceRecordEnd - kDeviceSkip) / 4] = {};
};

DeviceWords ReadDevice(const GuestReader& reader, std::uint32_t device) {
  const std::uint32_t start = GuestField(device, kDeviceSkip, kDeviceRecordEnd - kDeviceSkip);
  // One read covers the whole range, so an unreadable record throws before any input is drained.
  const std::uint8_t* bytes = reader.Bytes(start, kDeviceRecordEnd - kDeviceSkip);
  DeviceWords out;
  for (std::size_t i = 0; i < std::size(out.words); ++i) out.words[i] = kuv::LoadBE32(bytes + 4 * i);
  out.skip = out.Value(kDeviceSkip);
  out.button_array = out.Value(kDeviceButtonArray);
  out.button_count = out.Value(kDeviceButtonCount);
  return out;
}

// The record of guest button `index`, 0 when the device has none.
std::uint32_t ButtonRecord(const GuestReader& reader, const DeviceWords& device, std::uint32_t index) {
  if (device.button_array == 0 || index >= device.button_count) return 0;
  // The index is widened before it is multiplied: 0x40000000 * 4 would wrap to 0 in 32 bits, while
  // in 64 bits GuestField refuses it.
  return native::ReadGuestU32(reader, GuestField(device.button_array, std::uint64_t{index} * 4));
}

float CurrentValue(const GuestReader& reader, std::uint32_t record) {
  if (record == 0) return 0.0f;
  return native::ReadGuestFloat(reader, GuestField(record, kValueOffset));
}

float StickValue(float product) {
  // std::clamp would pass a NaN through, since both of its comparisons are false. Infinities need
  // no check and clamp to -1 or 1.
  if (std::isnan(product)) return 0.0f;
  return std::clamp(product, -1.0f, 1.0f);
}

float Sensitivity() {
  const double value = FLAGS_qel_kbm_sensitivity_storage_();
  // Only a test can store these; the option's parser refuses them.
  return std::isfinite(value) ? static_cast<float>(value) : 0.0f;
}

// Opposite keys held together give 1 - 1 = 0, which the merge treats like no key at all: it plans
// no store and the pad's own value stays.
int Axis(const HeldActions& held, KbmAction plus, KbmAction minus) {
  return static_cast<int>(held[static_cast<std::size_t>(plus)]) -
         static_cast<int>(held[static_cast<std::size_t>(minus)]);
}

bool Held(const HeldActions& held, KbmAction action) { return held[static_cast<std::size_t>(action)]; }

// Looks at keys and mouse buttons only; mouse motion does not count as pressed.
bool NothingPressed(const KbmSnapshot& input) {
  return std::all_of(input.keys.begin(), input.keys.end(), [](std::uint8_t k) { return k == 0; }) &&
         std::all_of(input.buttons.begin(), input.buttons.end(), [](std::uint8_t b) { return b == 0; });
}

// The caller holds MergeMutex and returns straight after, before any store is planned. The reload
// key is released here because no later step of that merge would report it as up.
void StandDown(AimHandoff& handoff) {
  ResetHandoffLocked(handoff);
  reload::ReleaseKeyboardReload();
  MarkTickIdle();
}

void MergeBody(native::OverrideCall& call) {
  // Read before the guest routine runs, as r3 is a volatile register that the routine may
  // overwrite.
  const std::uint32_t device = call.ctx().r3.u32;
  call.CallOriginal();
  try {
    MergeAfterGuestRoutine(call.base(), device);
  } catch (const kuv::system::GuestThreadExit&) {
    // A guest thread's exit must keep unwinding; treated as a failed merge, it would be swallowed
    // here.
    throw;
  } catch (const std::exception& error) {
    // The device keeps what the guest routine wrote.
    native::NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
  }
}

}  // namespace

std::mutex& MergeMutex() {
  static std::mutex mutex;
  return mutex;
}

// The reference is to shared state: hold MergeMutex for as long as it is used.
AimHandoff& Handoff() { return Merge().handoff; }

// Fields start at the defaults of ButtonAssignment and are replaced one by one. All four words are
// read before any is applied, so a failed read gives the defaults throughout.
ButtonAssignment ReadButtonAssignment(std::uint8_t* base) {
  ButtonAssignment assignment;
  std::uint32_t words[4] = {};
  try {
    const GuestReader reader(base);
    const std::uint32_t options = native::ReadGuestU32(reader, kOptionsRecordPointer);
    if (options == 0) return assignment;
    const std::uint8_t* bytes = reader.Bytes(GuestField(options, kOptionsFireButton, 16), 16);
    for (int i = 0; i < 4; ++i) words[i] = kuv::LoadBE32(bytes + 4 * i);
  } catch (const std::exception&) {
    // An unreadable record counts as missing.
    return assignment;
  }
  std::uint32_t* fields[4] = {&assignment.fire, &assignment.zoom, &assignment.jump, &assignment.next_weapon};
  for (int i = 0; i < 4; ++i) {
    // A word of 10 or more keeps that field's default: for words 7, 12, 3, 0, fire becomes 7, zoom
    // keeps its default, jump becomes 3 and next_weapon 0.
    if (words[i] < 10) *fields[i] = words[i];
  }
  return assignment;
}

void MergeAfterGuestRoutine(std::uint8_t* base, std::uint32_t device_address) {
  if (!IsEnabled() || device_address == 0) return;
  const GuestReader reader(base);
  const DeviceWords device = ReadDevice(reader, device_address);
  // Returns ahead of Drain, so a poll of a skipped device does not use up input.
  if (device.skip != 0) return;

  const KbmSnapshot input = Drain();
  const std::int32_t test_counts = FLAGS_qel_kbm_test_counts_storage_();
  const bool test_forward = FLAGS_qel_kbm_test_forward_storage_();
  const std::int32_t test_sweep = FLAGS_qel_kbm_test_sweep_storage_();
  if (test_sweep != 0) EnsureSweepThread();
  // Test input passes without focus, but still has to get past the menu gate below.
  const bool synthetic = test_counts != 0 || test_forward || test_sweep != 0;
  const float mouse_x = input.mouse_dx + static_cast<float>(test_counts);
  const float mouse_y = input.mouse_dy;

  std::lock_guard lock(MergeMutex());
  MergeState& merge = Merge();
  // The motion drained above is dropped on this path, so it does not show up as a sudden turn when
  // focus returns.
  if (!synthetic && !input.focused) return StandDown(merge.handoff);
  if (MenuInputGate::Instance().ShouldSuppressKbm(NothingPressed(input))) return StandDown(merge.handoff);
  MarkTickActive();

  HeldActions held = merge.bindings.Evaluate(input.keys, input.buttons);
  // Reload presses no pad button; its key state goes to the reload code instead.
  reload::SetKeyboardReloadHeld(Held(held, KbmAction::kReload));
  if (test_forward) held[static_cast<std::size_t>(KbmAction::kMoveForward)] = true;
  const ButtonAssignment assignment = ReadButtonAssignment(base);

  const int strafe = Axis(held, KbmAction::kStrafeRight, KbmAction::kStrafeLeft);
  const int forward = Axis(held, KbmAction::kMoveForward, KbmAction::kMoveBack);
  const int menu_x = Axis(held, KbmAction::kMenuRight, KbmAction::kMenuLeft);
  const int menu_y = Axis(held, KbmAction::kMenuUp, KbmAction::kMenuDown);

  bool pad[kPadButtonCount] = {};
  const auto press_if = [&pad, &held](KbmAction action, std::uint32_t button) {
    // Actions can share a button, as with jump, which presses its assigned button as well as
    // kPadA. Flags merge such presses, so each button is stored at most once.
    if (Held(held, action) && button < kPadButtonCount) pad[button] = true;
  };
  press_if(KbmAction::kFire, assignment.fire);
  press_if(KbmAction::kZoom, assignment.zoom);
  press_if(KbmAction::kNextWeapon, assignment.next_weapon);
  press_if(KbmAction::kJump, assignment.jump);
  press_if(KbmAction::kJump, kPadA);
  press_if(KbmAction::kVehicle, kPadY);
  press_if(KbmAction::kPadX, kPadX);
  press_if(KbmAction::kCancel, kPadB);
  press_if(KbmAction::kLeftStickPress, kPadLeftStickPress);
  press_if(KbmAction::kRightStickPress, kPadRightStickPress);
  press_if(KbmAction::kStart, kPadStart);
  press_if(KbmAction::kBack, kPadBack);

  ValueStores stores(reader);
  for (const std::uint32_t button : kWrittenPadButtons) {
    // Buttons that are not held get no store, so a press made on the pad itself survives the
    // merge.
    if (pad[button]) stores.Add(ButtonRecord(reader, device, kGuestButtonOf[button]), 1.0f);
  }
  // If either trigger is held, the other keeps its current value and both differences are worked
  // out again. With left held and the pad's right at 0.25, the four stores are 1, 0.25, 0.75 and
  // -0.75.
  if (pad[kPadLeftTrigger] || pad[kPadRightTrigger]) {
    const std::uint32_t left = device.Value(kDeviceLeftTrigger);
    const std::uint32_t right = device.Value(kDeviceRightTrigger);
    const float l = pad[kPadLeftTrigger] ? 1.0f : CurrentValue(reader, left);
    const float r = pad[kPadRightTrigger] ? 1.0f : CurrentValue(reader, right);
    stores.Add(left, l);
    stores.Add(right, r);
    stores.Add(device.Value(kDeviceTriggerLeftMinusRight), l - r);
    stores.Add(device.Value(kDeviceTriggerRightMinusLeft), r - l);
  }
  if (strafe != 0) {
    const float x = static_cast<float>(strafe);
    stores.Add(device.Value(kDeviceMoveX), x);
    stores.Add(device.Value(kDeviceDirectionX), x);
    stores.Add(device.Value(kDeviceMoveXNegated), -x);
    stores.Add(device.Value(kDeviceDirectionXNegated), -x);
  }
  if (forward != 0) {
    const float y = static_cast<float>(forward);
    stores.Add(device.Value(kDeviceMoveY), y);
    stores.Add(device.Value(kDeviceDirectionY), y);
    stores.Add(device.Value(kDeviceMoveYNegated), -y);
    stores.Add(device.Value(kDeviceDirectionYNegated), -y);
  }
  // Menu keys win over movement on the shared direction records.
  if (menu_x != 0) {
    const float x = static_cast<float>(menu_x);
    stores.Add(device.Value(kDeviceDirectionX), x);
    stores.Add(device.Value(kDeviceDirectionXNegated), -x);
    stores.Add(ButtonRecord(reader, device, menu_x > 0 ? kGuestButtonDpadRight : kGuestButtonDpadLeft), 1.0f);
  }
  if (menu_y != 0) {
    const float y = static_cast<float>(menu_y);
    stores.Add(device.Value(kDeviceDirectionY), y);
    stores.Add(device.Value(kDeviceDirectionYNegated), -y);
    stores.Add(ButtonRecord(reader, device, menu_y > 0 ? kGuestButtonDpadUp : kGuestButtonDpadDown), 1.0f);
  }

  float stick_x = 0.0f;
  float stick_y = 0.0f;
  AimHandoff& handoff = merge.handoff;
  if (!FLAGS_qel_kbm_mouse_look_storage_()) {
    // With mouse look off the motion is discarded, but the planned button and movement stores are
    // still made.
    ResetHandoffLocked(handoff);
    stores.Commit();
    return;
  }
  // Each merge adds one to polls and each aim claim sets it to 0. After a claim, kStickAfterPolls
  // merges feed the handoff; if none of their counts is claimed, the next merge discards them, so
  // a later claim cannot apply old motion, and drives the stick with its own.
  if (handoff.polls >= AimHandoff::kStickAfterPolls) {
    handoff.pending_x = handoff.pending_y = 0.0f;
    handoff.pending = false;
    const float s = Sensitivity();
    stick_x = StickValue(mouse_x * s * kStickPerCount);
    stick_y = StickValue(s * -mouse_y * kStickPerCount);
    // A resting mouse plans no stick store, which leaves the pad's stick in effect.
    if (stick_x != 0.0f) {
      stores.Add(device.Value(kDeviceStickX), stick_x);
      stores.Add(device.Value(kDeviceStickXNegated), -stick_x);
    }
    if (stick_y != 0.0f) {
      const float y = FLAGS_qel_kbm_invert_y_storage_() ? -stick_y : stick_y;
      stores.Add(device.Value(kDeviceStickY), y);
      stores.Add(device.Value(kDeviceStickYNegated), -y);
    }
  } else {
    ++handoff.polls;
    // Raw counts are added up until a claim; sensitivity and inversion are left to AimStepsFor, so
    // applying them here would count them twice.
    handoff.pending_x += mouse_x;
    handoff.pending_y += mouse_y;
    handoff.pending = true;
  }
  // Nothing is written before this point, so a read that throws during planning leaves the device
  // as the guest routine wrote it.
  stores.Commit();

  // Polls with neither movement nor mouse motion do not use up the trace limit, even if buttons
  // are held.
  if (strafe == 0 && forward == 0 && mouse_x == 0.0f && mouse_y == 0.0f) return;
  const std::int32_t limit = FLAGS_qel_kbm_trace_storage_();
  if (limit <= 0 || g_poll_lines.fetch_add(1, std::memory_order_relaxed) >= static_cast<std::uint32_t>(limit)) return;
  if (spdlog::logger* core = Core()) {
    core->info("Native K/M poll: device={:#x} move=({},{}) mouse=({:.1f},{:.1f}) stick=({:.3f},{:.3f})", device_address,
               strafe, forward, mouse_x, mouse_y, stick_x, stick_y);
  }
}

void MergeIntoDevice(PPCContext& ctx, std::uint8_t* base) {
  native::RunGuestOverride(g_device_update, ctx, base, MergeBody);
}

bool InstallMergeOverride() { return native::InstallGuestOverride(g_device_update, &MergeIntoDevice); }

// Takes the same lock as a merge, so it must not be called with MergeMutex held.
void ResetMergeForTest() {
  std::lock_guard lock(MergeMutex());
  Merge().bindings = KeyBindingCache{};
  ResetHandoffLocked(Merge().handoff);
  g_poll_lines.store(0);
  g_skipped_stores.store(0);
}

}  // namespace qel::kbm
