// The demo title's controller side (demo_input.h).

#include "demo_input.h"
#include "demo_kbm.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>

#include "demo_guest_calls.h"
#include "guest_records.h"
#include "guest_records_effects.h"
#include "guest_records_input.h"
#include "kuv/kernel/xam_module.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"

using namespace qel::demo;

namespace {

constexpr std::uint32_t kErrorDeviceNotConnected = 1167;
constexpr std::uint16_t kButtonX = 0x4000;
// Counted in weapon updates. The timer is lowered before the firing test, so a shot that sets it
// to 6 at update 0 lets the next one go at update 6.
constexpr std::int32_t kFireInterval = 6;
// The logged state is 0 after the record is cleared, which equals neither value, so the first step
// logs the pad whether or not it is connected.
constexpr std::uint32_t kLoggedConnected = 1;
constexpr std::uint32_t kLoggedNotConnected = 2;
// Lies outside the trigger range of 0 to 255, so the first comparison differs and the vibration is
// sent once even with the trigger at rest.
constexpr std::uint32_t kNoVibrationYet = 0xFFFFFFFF;

// Returns the guest address of the selected weapon's record, or 0 when there is no array or the
// index is out of range. The index is compared unsigned, so a negative one stored there fails the
// test too.
std::uint32_t Weapon(std::uint8_t* base, std::uint32_t soldier) {
  const std::uint32_t array = PPC_LOAD_U32(soldier + kSoldierWeaponsOffset);
  const std::uint32_t selected = PPC_LOAD_U32(soldier + kSoldierSelectedWeaponOffset);
  if (array == 0 || selected >= PPC_LOAD_U32(soldier + kSoldierWeaponCountOffset)) return 0;
  return array + selected * kWeaponRecordSize;
}

// Clears each record before filling it, so fields that are not written start at zero. This wipes
// the step counter as well, so the caller must store the new count afterwards.
void SetUpRecords(std::uint8_t* base) {
  std::uint8_t* input = ppc_host_address(base, kDemoInputRecordAddress);
  std::fill_n(input, kDemoInputRecordSize, std::uint8_t{0});
  kuv::StoreBE32(input + kInputVibrationFromOffset, kNoVibrationYet);
  std::uint8_t* soldier = ppc_host_address(base, kDemoSoldierAddress);
  std::fill_n(soldier, kSoldierRecordSize, std::uint8_t{0});
  DemoSoldier record;
  record.weapons = kDemoWeaponAddress;
  WriteSoldier(soldier, record);
  std::uint8_t* weapon = ppc_host_address(base, kDemoWeaponAddress);
  std::fill_n(weapon, kWeaponRecordSize, std::uint8_t{0});
  WriteWeapon(weapon, DemoWeapon{});
  // The title's highest bucket key lies in the weapon's unused tail.
  PPC_STORE_U32(kDemoBucketKeyHigh, std::bit_cast<std::uint32_t>(65535.0f));
}

// The six sign-in and content calls, once, with recognisable arguments.
void CallSigninRoutines(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t routines[] = {0x8212EA50, 0x8212EA58, 0x821FAF78, 0x821FB068, 0x8212EA48, 0x823E4F88};
  std::uint32_t return_address = 0x821A8240;
  for (const std::uint32_t routine : routines) {
    // The arguments are loaded again for each routine because every answer comes back in r3. The
    // answers are not used.
    ctx.r3.u64 = 0;
    ctx.r4.u64 = 1;
    ctx.r5.u64 = 2;
    ctx.r6.u64 = 3;
    ctx.r7.u64 = 4;
    PPC_CALL_GUEST(routine, return_address);
    return_address += 4;
  }
}

// Prints only on a change: the record keeps the last logged state and pad, so a steady pad or a
// lasting disconnection gives one line. A pad that comes back is logged even if its values are the
// same, since the state word then says not connected.
void LogPlayerPad(PPCContext& ctx, std::uint8_t* base, std::uint32_t rc) {
  const std::uint32_t logged = PPC_LOAD_U32(kDemoInputRecordAddress + kInputLoggedStateOffset);
  std::uint8_t* last = ppc_host_address(base, kDemoInputRecordAddress + kInputLoggedPadOffset);
  if (rc != 0) {
    if (logged == kLoggedNotConnected) return;
    PPC_STORE_U32(kDemoInputRecordAddress + kInputLoggedStateOffset, kLoggedNotConnected);
    DebugPrint(ctx, base, "Demo title: pad not connected\n", 0x821A8260, kDemoInputTextAddress, kDemoInputTextSize);
    return;
  }
  const std::uint8_t* now = ppc_host_address(base, kDemoPadStateAddress);
  // The packet number aside.
  if (logged == kLoggedConnected && std::equal(now + 4, now + 16, last + 4)) return;
  std::copy_n(now, 16, last);
  PPC_STORE_U32(kDemoInputRecordAddress + kInputLoggedStateOffset, kLoggedConnected);
  const DemoPadState pad = ReadPadState(now);
  char text[160];
  std::snprintf(text, sizeof(text), "Demo title: pad buttons=0x%04x lt=%u rt=%u lx=%d ly=%d rx=%d ry=%d\n",
                pad.buttons, pad.left_trigger, pad.right_trigger, pad.left_x, pad.left_y, pad.right_x, pad.right_y);
  DebugPrint(ctx, base, text, 0x821A8264, kDemoInputTextAddress, kDemoInputTextSize);
}

}  // namespace

// Demo input step: r3 = player 1's read result (its pad is at the pad
// state record).
PPC_FUNC_IMPL(sub_821A8200) {
  EnterFrame(ctx, base, 0x70);
  // Kept in a local because the calls below overwrite r3, while the result is needed up to the
  // keyboard and mouse step.
  const std::uint32_t rc = ctx.r3.u32;
  const std::uint32_t steps = PPC_LOAD_U32(kDemoInputRecordAddress + kInputStepsOffset);
  if (steps == 0) {
    SetUpRecords(base);
    CallSigninRoutines(ctx, base);
  }
  PPC_STORE_U32(kDemoInputRecordAddress + kInputStepsOffset, steps + 1);

  // Each user has a 16-byte slot, so user 3's pad goes to offset 32 of the area. The read results
  // are ignored.
  for (std::uint32_t user = 1; user <= 3; ++user) {
    ctx.r3.u64 = user;
    ctx.r4.u64 = kDemoInputRecordAddress + kInputOtherPadsOffset + (user - 1) * 16;
    PPC_CALL_GUEST(kGuestXInputGetState, 0x821A8220);
  }
  LogPlayerPad(ctx, base, rc);

  const DemoPadState pad = ReadPadState(ppc_host_address(base, kDemoPadStateAddress));
  // A failed read counts as a released trigger, so losing the pad while it vibrates sends one
  // update with both motors at 0.
  const std::uint32_t trigger = rc == 0 ? pad.right_trigger : 0;
  if (trigger != PPC_LOAD_U32(kDemoInputRecordAddress + kInputVibrationFromOffset)) {
    PPC_STORE_U32(kDemoInputRecordAddress + kInputVibrationFromOffset, trigger);
    const std::uint32_t vibration = kDemoInputRecordAddress + kInputVibrationOffset;
    // Multiplying by 257 spreads the byte over the full 16-bit motor range: 255 gives 65535 and
    // 128 gives 32896.
    PPC_STORE_U16(vibration, trigger * 257);
    PPC_STORE_U16(vibration + 2, trigger * 257);
    ctx.r3.u64 = 0;
    ctx.r4.u64 = vibration;
    PPC_CALL_GUEST(kGuestXInputSetState, 0x821A8228);
  }

  // Must be stored before the weapon update, which reads the held flag from the record and not
  // from the pad.
  PPC_STORE_U32(kDemoInputRecordAddress + kInputFireHeldOffset, rc == 0 && (pad.buttons & kButtonX) != 0);
  ctx.r3.u64 = kDemoSoldierAddress;
  PPC_CALL_GUEST(kGuestWeaponUpdate, 0x821A822C);
  ctx.r3.u64 = rc;
  PPC_CALL_GUEST(kGuestDemoKbmStep, 0x821A8234);

  const std::uint32_t notify_id = kDemoInputRecordAddress + kInputNotifyIdOffset;
  // Both routines write the same id slot and answer from the same frame number, so a notification
  // frame raises the count by two. The null r6 tells them that no parameter is wanted.
  for (const std::uint32_t routine : {kGuestXNotifyGetNext, kGuestXNotifyGetNext2}) {
    ctx.r3.u64 = 0x00A0B0C0;
    ctx.r4.u64 = 0;
    ctx.r5.u64 = notify_id;
    ctx.r6.u64 = 0;
    PPC_CALL_GUEST(routine, 0x821A8230);
    if (ctx.r3.u32 != 0) {
      PPC_STORE_U32(kDemoInputRecordAddress + kInputNotificationsOffset,
                    PPC_LOAD_U32(kDemoInputRecordAddress + kInputNotificationsOffset) + 1);
    }
  }
  LeaveFrame(ctx, base, 0x70);
}

// XInputSetState: r3 = user index, r4 = XINPUT_VIBRATION. A tail call of
// the system's XamInputSetState; "device not connected" without one.
PPC_FUNC_IMPL(sub_8212EA30) {
  const kuv::runtime::Export* entry = FindExport(kuv::kernel::xam::kModuleName, kuv::kernel::xam::kOrdinalXamInputSetState);
  if (entry == nullptr) {
    ctx.r3.u64 = kErrorDeviceNotConnected;
    return;
  }
  // r3 and r4 are still as the caller set them, and the export's own result is left in r3.
  entry->function(ctx, base);
}

// Weapon update: r3 = soldier. The selected weapon fires while player 1
// holds X, one round per kFireInterval updates, and reloads when its
// magazine runs dry.
PPC_FUNC_IMPL(sub_820DF778) {
  EnterFrame(ctx, base, 0x70);
  const std::uint32_t soldier = ctx.r3.u32;
  const std::uint32_t weapon = soldier != 0 ? Weapon(base, soldier) : 0;
  if (weapon != 0) {
    const auto load = [&](std::uint32_t offset) { return static_cast<std::int32_t>(PPC_LOAD_U32(weapon + offset)); };
    const auto store = [&](std::uint32_t offset, std::int32_t value) { PPC_STORE_U32(weapon + offset, value); };
    // A timer equal to the reload time means the weapon is ready; a lower one means a reload is
    // running.
    const std::int32_t reload_time = load(kWeaponReloadTimeOffset);
    std::int32_t timer = load(kWeaponReloadTimerOffset);
    std::int32_t rounds = load(kWeaponRoundsOffset);
    // Runs down during a reload too, so the firing pause does not add to the reload time.
    if (load(kWeaponFireTimerOffset) > 0) store(kWeaponFireTimerOffset, load(kWeaponFireTimerOffset) - 1);
    // Starting a reload also counts as its first tick. With a reload time of 60, the first update
    // stores 58 and the magazine is full on the 59th.
    if (timer == reload_time && rounds <= 0) timer = reload_time - 1;
    if (timer < reload_time) {
      if (--timer <= 0) {
        timer = reload_time;
        rounds = load(kWeaponCapacityOffset);
        store(kWeaponRoundsOffset, rounds);
        PPC_STORE_U32(kDemoInputRecordAddress + kInputReloadsOffset,
                      PPC_LOAD_U32(kDemoInputRecordAddress + kInputReloadsOffset) + 1);
        DebugPrint(ctx, base, "Demo title: soldier reloaded " + std::to_string(rounds) + " rounds\n", 0x820DF7C0,
                   kDemoInputTextAddress, kDemoInputTextSize);
      }
      // Firing sits in the other branch, so the update that completes a reload cannot shoot; the
      // next one can.
      store(kWeaponReloadTimerOffset, timer);
    } else if (PPC_LOAD_U32(kDemoInputRecordAddress + kInputFireHeldOffset) != 0 && rounds > 0 &&
               load(kWeaponFireTimerOffset) == 0) {
      // Firing the last round stores 0, and the reload starts on the following update, when the
      // count is read again.
      store(kWeaponRoundsOffset, rounds - 1);
      store(kWeaponFireTimerOffset, kFireInterval);
    }
  }
  LeaveFrame(ctx, base, 0x70);
}

namespace {

void Answer(PPCContext& ctx, [[maybe_unused]] std::uint8_t* base, std::uint32_t value) { ctx.r3.u64 = value; }

}  // namespace

// The sign-in and content routines answer fixed values.
PPC_FUNC_IMPL(sub_8212EA50) { Answer(ctx, base, 0); }           // XamShowSigninUI
PPC_FUNC_IMPL(sub_8212EA58) { Answer(ctx, base, 997); }         // XamShowDeviceSelectorUI: pending
PPC_FUNC_IMPL(sub_821FAF78) { Answer(ctx, base, 1); }           // sign-in state: signed in locally
PPC_FUNC_IMPL(sub_821FB068) { Answer(ctx, base, 0); }           // XamContentCreateEx
// The same value the input step passes as its listener; the notification routines do not check it.
PPC_FUNC_IMPL(sub_8212EA48) { Answer(ctx, base, 0x00A0B0C0); }  // XamNotifyCreateListener: the listener
PPC_FUNC_IMPL(sub_823E4F88) { Answer(ctx, base, 0); }           // XamUserReadProfileSettings

namespace {

// XNotifyGetNext: r3 = listener, r4 = filter, r5 = message id, r6 =
// parameter. A notification on every kNotifyEveryFrames-th frame.
void NotifyGetNext(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t frame = PPC_LOAD_U32(kDemoFrameRecordAddress + kFrameNumberOffset);
  // Frame 0 is excluded explicitly because 0 % 100 is also 0. Frames 100 and 200 report a
  // notification, while 99 and 101 answer 0 and leave the caller's outputs untouched.
  if (frame == 0 || frame % kNotifyEveryFrames != 0) {
    ctx.r3.u64 = 0;
    return;
  }
  if (ctx.r5.u32 != 0) PPC_STORE_U32(ctx.r5.u32, kDemoNotificationId);
  if (ctx.r6.u32 != 0) PPC_STORE_U32(ctx.r6.u32, 0);
  ctx.r3.u64 = 1;
}

}  // namespace

// Nothing is consumed by a call, so this routine and the next both report the notification in the
// same frame.
PPC_FUNC_IMPL(sub_82178568) { NotifyGetNext(ctx, base); }
PPC_FUNC_IMPL(sub_820A6B10) { NotifyGetNext(ctx, base); }
