// The demo title's keyboard-and-mouse side (demo_kbm.h).

#include "demo_kbm.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "demo_guest_calls.h"
#include "guest_records.h"
#include "guest_records_input.h"
#include "guest_records_kbm.h"
#include "qelvane_image.h"

using namespace qel::demo;

namespace {

// Both offsets count from kDemoKbmStepAddress: the step stores the pad read result at the first,
// and the control type routine stores the options address at the second.
constexpr std::uint32_t kRcOffset = 0x20;
constexpr std::uint32_t kControlRecordOffset = 0x24;

// Pad button masks by guest button record index.
constexpr std::uint16_t kButtonMasks[kDemoDeviceButtons] = {0x1000, 0x2000, 0x4000, 0x8000, 0x0001, 0x0002, 0x0004,
                                                            0x0008, 0x0040, 0x0080, 0x0100, 0x0200, 0x0010, 0x0020};

// Floats cross guest memory as raw 32-bit patterns: 1.0f is stored as 0x3F800000, where a numeric
// conversion would store 1.
float LoadFloat(std::uint8_t* base, std::uint32_t address) { return std::bit_cast<float>(PPC_LOAD_U32(address)); }
void StoreFloat(std::uint8_t* base, std::uint32_t address, float value) {
  PPC_STORE_U32(address, std::bit_cast<std::uint32_t>(value));
}

void SetUpRecords(std::uint8_t* base) {
  // The clear comes first so that it can't wipe any store below that falls inside this range.
  std::fill_n(ppc_host_address(base, kDemoKbmRangeAddress), kDemoKbmRangeSize, std::uint8_t{0});
  PPC_STORE_U32(kGameOptionsPointerAddress, kDemoOptionsAddress);
  // The game's own assignment: fire rt, zoom lb, jump lt, next weapon rb.
  const std::uint32_t assignment[4] = {7, 4, 6, 5};
  for (std::uint32_t i = 0; i < 4; ++i) {
    PPC_STORE_U32(kDemoOptionsAddress + kOptionsFireButtonOffset + 4 * i, assignment[i]);
  }
  // The device holds a pointer to an array of record pointers, so a button's value is two loads
  // away from the device.
  PPC_STORE_U32(kDemoInputDeviceAddress + kDeviceButtonArrayOffset, kDemoButtonArrayAddress);
  PPC_STORE_U32(kDemoInputDeviceAddress + kDeviceButtonCountOffset, kDemoDeviceButtons);
  for (std::uint32_t i = 0; i < kDemoDeviceButtons; ++i) {
    PPC_STORE_U32(kDemoButtonArrayAddress + 4 * i, DemoButtonRecord(i));
  }
  // Each axis slot points to the record derived from the slot's own device offset, which lets
  // Axis() find a value without reading the device.
  for (std::uint32_t k = 0; k < kDeviceAxisCount; ++k) {
    const std::uint32_t offset = kDeviceFirstAxisOffset + 4 * k;
    PPC_STORE_U32(kDemoInputDeviceAddress + offset, DemoAxisRecord(offset));
  }
  PPC_STORE_U32(kDemoControlProfileAddress, 1);
  StoreFloat(base, kDemoControlProfileAddress + kProfileSensitivityOffset, 1.0f);
  PPC_STORE_U32(kDemoSoldierAddress + kSoldierProfileOffset, kDemoControlProfileAddress);
}

float Axis(std::uint8_t* base, std::uint32_t device_offset) {
  return LoadFloat(base, DemoAxisRecord(device_offset) + kValueRecordValueOffset);
}

void LogOnChange(PPCContext& ctx, std::uint8_t* base) {
  std::uint32_t buttons = 0;
  for (std::uint32_t i = 0; i < kDemoDeviceButtons; ++i) {
    if (LoadFloat(base, DemoButtonRecord(i) + kValueRecordValueOffset) >= 0.5f) buttons |= 1u << i;
  }
  // The print below reads up to values[5], so kKbmSummaryWords must not drop below 7: one word for
  // the buttons and six for these floats.
  const float values[kKbmSummaryWords - 1] = {Axis(base, 0x60),
                                              Axis(base, 0x64),
                                              Axis(base, 0x70),
                                              Axis(base, 0x74),
                                              LoadFloat(base, kDemoSoldierAddress + kSoldierYawOffset),
                                              LoadFloat(base, kDemoSoldierAddress + kSoldierPitchOffset)};
  std::uint32_t summary[kKbmSummaryWords] = {buttons};
  // Comparing bit patterns makes the change test exact: any changed bit counts, even 0.0 against
  // -0.0.
  for (std::uint32_t i = 1; i < kKbmSummaryWords; ++i) summary[i] = std::bit_cast<std::uint32_t>(values[i - 1]);
  const std::uint32_t logged = kDemoKbmStepAddress + kKbmLoggedOffset;
  // The step raises its count before calling here, so 1 means the first step, which logs even when
  // all its values match the stored words.
  const bool first = PPC_LOAD_U32(kDemoKbmStepAddress + kKbmStepsOffset) == 1;
  bool same = !first;
  for (std::uint32_t i = 0; i < kKbmSummaryWords && same; ++i) same = PPC_LOAD_U32(logged + 4 * i) == summary[i];
  if (same) return;
  // The stored words change only when a line is printed, so later steps compare against the last
  // line logged.
  for (std::uint32_t i = 0; i < kKbmSummaryWords; ++i) PPC_STORE_U32(logged + 4 * i, summary[i]);
  char text[192];
  std::snprintf(text, sizeof(text),
                "Demo title: device buttons=0x%04x move=(%.3g,%.3g) stick=(%.3g,%.3g) look=(%.4f,%.4f)\n", buttons,
                values[0], values[1], values[2], values[3], values[4], values[5]);
  DebugPrint(ctx, base, text, 0x821A9040, kDemoKbmTextAddress, kDemoKbmTextSize);
}

}  // namespace

// The keyboard-and-mouse step: r3 = player 1's read result.
PPC_FUNC_IMPL(sub_821A9000) {
  EnterFrame(ctx, base, 0x70);
  // Saved now because r3 is reused for the arguments of the calls below.
  const std::uint32_t rc = ctx.r3.u32;
  const std::uint32_t steps = PPC_LOAD_U32(kDemoKbmStepAddress + kKbmStepsOffset);
  if (steps == 0) {
    SetUpRecords(base);
    ctx.r3.u64 = kDemoOptionsAddress;
    ctx.r4.u64 = 0;
    PPC_CALL_GUEST(kGuestControlType, 0x821A9020);
  }
  // Written after set-up, whose clear could otherwise undo it, and before LogOnChange, which tests
  // for 1.
  PPC_STORE_U32(kDemoKbmStepAddress + kKbmStepsOffset, steps + 1);
  // Must precede the device update, which takes 0 here as a connected pad.
  PPC_STORE_U32(kDemoKbmStepAddress + kRcOffset, rc);
  ctx.r3.u64 = kDemoInputDeviceAddress;
  PPC_CALL_GUEST(kGuestInputDeviceUpdate, 0x821A9024);
  ctx.r3.u64 = kDemoSoldierAddress;
  PPC_CALL_GUEST(kGuestUnitControlUpdate, 0x821A9028);
  LogOnChange(ctx, base);
  LeaveFrame(ctx, base, 0x70);
}

// Input device update: r3 = device. Every value record from player 1's
// pad (released and centred without one).
PPC_FUNC_IMPL(sub_821B09A0) {
  const std::uint32_t device = ctx.r3.u32;
  const bool connected = PPC_LOAD_U32(kDemoKbmStepAddress + kRcOffset) == 0;
  DemoPadState pad;
  // With no pad the defaults of DemoPadState stand, and every record below is still written from
  // them.
  if (connected) pad = ReadPadState(ppc_host_address(base, kDemoPadStateAddress));
  const std::uint32_t array = PPC_LOAD_U32(device + kDeviceButtonArrayOffset);
  // The cap keeps the index inside kButtonMasks whatever count the device holds.
  const std::uint32_t count = std::min(PPC_LOAD_U32(device + kDeviceButtonCountOffset), kDemoDeviceButtons);
  for (std::uint32_t i = 0; i < count; ++i) {
    const float value = (pad.buttons & kButtonMasks[i]) != 0 ? 1.0f : 0.0f;
    StoreFloat(base, PPC_LOAD_U32(array + 4 * i) + kValueRecordValueOffset, value);
  }
  const float lt = pad.left_trigger / 255.0f;
  const float rt = pad.right_trigger / 255.0f;
  const float lx = pad.left_x / 32767.0f;
  const float ly = pad.left_y / 32767.0f;
  const float rx = pad.right_x / 32767.0f;
  const float ry = pad.right_y / 32767.0f;
  // Opposite directions cancel: with both bits set dx is 0, and the combined axis falls back to
  // the stick.
  const float dx = ((pad.buttons & 0x0008) ? 1.0f : 0.0f) - ((pad.buttons & 0x0004) ? 1.0f : 0.0f);
  const float dy = ((pad.buttons & 0x0001) ? 1.0f : 0.0f) - ((pad.buttons & 0x0002) ? 1.0f : 0.0f);
  // The order is the device's slot order. The last two entries are placeholders, as they negate
  // entries 12 and 13 of this same array.
  const float axes[kDeviceAxisCount] = {
      lt,   rt,  lt - rt, rt - lt, lx, ly, -lx, -ly, rx, ry, -rx, -ry, dx != 0.0f ? dx : lx, dy != 0.0f ? dy : ly,
      0.0f, 0.0f};
  for (std::uint32_t k = 0; k < kDeviceAxisCount; ++k) {
    const std::uint32_t record = PPC_LOAD_U32(device + kDeviceFirstAxisOffset + 4 * k);
    // With bit 0x0008 held and lx at -0.5, entry 12 is 1.0 and slot 14 gets -1.0; the stick is
    // ignored.
    const float value = k == 14 ? -axes[12] : k == 15 ? -axes[13] : axes[k];
    if (record != 0) StoreFloat(base, record + kValueRecordValueOffset, value);
  }
}

// Unit control update: r3 = unit. The look input turns the unit and is
// used up.
PPC_FUNC_IMPL(sub_820DC890) {
  const std::uint32_t unit = ctx.r3.u32;
  StoreFloat(base, unit + kSoldierYawOffset,
             LoadFloat(base, unit + kSoldierYawOffset) + LoadFloat(base, unit + kSoldierLookXOffset));
  StoreFloat(base, unit + kSoldierPitchOffset,
             LoadFloat(base, unit + kSoldierPitchOffset) + LoadFloat(base, unit + kSoldierLookYOffset));
  // Without this reset the same input would turn the unit again on the next update: yaw 1.0 with
  // look 0.25 gives 1.25 once, not 1.5 a step later.
  StoreFloat(base, unit + kSoldierLookXOffset, 0.0f);
  StoreFloat(base, unit + kSoldierLookYOffset, 0.0f);
}

// Control type: r3 = options record, r4 = player. The demo keeps the
// record it was given.
PPC_FUNC_IMPL(sub_820A0F70) { PPC_STORE_U32(kDemoKbmStepAddress + kControlRecordOffset, ctx.r3.u32); }
