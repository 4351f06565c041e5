#pragma once

// A guest world for the keyboard-and-mouse overrides: stand-ins at the
// device update, unit control and control-type routines, an input device
// with button and axis value records (the stand-in fills them as a pad
// would), an options record, a soldier and its control profile, and the
// overrides installed.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "app_options.h"
#include "kuv/byte_order.h"
#include "manual_reload/manual_reload.h"
#include "menu/menu_input_gate.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_kbm/kbm_aim.h"
#include "native_kbm/kbm_merge.h"
#include "native_kbm/kbm_options.h"
#include "native_kbm/kbm_overrides.h"
#include "native_kbm/kbm_state.h"
#include "native_kbm/kbm_sweep.h"
#include "test_support/guest_test_world.h"

KUV_DECLARE_bool(qel_manual_reload);

namespace qel::kbm::test {

inline constexpr std::uint32_t kDevice = 0x82100000;
inline constexpr std::uint32_t kButtonArray = 0x82100100;
// The 14 records of 0x40 bytes take 0x380 bytes and end at 0x82100580, below the axis records.
// More buttons or a wider stride must keep that gap.
inline constexpr std::uint32_t kButtonRecords = 0x82100200;
inline constexpr std::uint32_t kAxisRecords = 0x82101000;
inline constexpr std::uint32_t kRecordStride = 0x40;
inline constexpr std::uint32_t kOptions = 0x82102000;
inline constexpr std::uint32_t kUnit = 0x82103000;
inline constexpr std::uint32_t kProfile = 0x82104000;
inline constexpr std::uint32_t kControlRecord = 0x82105000;
// SetUp commits this range for reading only, while the next address is left unallocated, so the
// two fail in different ways.
inline constexpr std::uint32_t kReadOnly = 0x40100000;
inline constexpr std::uint32_t kUnmapped = 0x50000000;
inline constexpr std::uint32_t kButtons = 14;
// What the pad stand-in leaves in every value record.
inline constexpr float kPadValue = 0.25f;

inline constexpr int kKeyW = 0x57;
inline constexpr int kKeyA = 0x41;
inline constexpr int kKeyS = 0x53;
inline constexpr int kKeyD = 0x44;
inline constexpr int kKeyG = 0x47;
inline constexpr int kKeyUp = 0x26;
inline constexpr int kKeySpace = 0x20;
inline constexpr int kKeyReturn = 0x0D;
inline constexpr int kKeyTab = 0x09;

struct Stand {
  static inline int device_updates = 0;
  static inline int unit_updates = 0;
  static inline int control_calls = 0;
  // Look input as the unit update saw it.
  static inline float seen_look_x = 0.0f;
  // Clears the counts only; seen_look_x keeps its value until the next update of kUnit.
  static void Reset() { device_updates = unit_updates = control_calls = 0; }
};

// The device holds one 4-byte pointer per axis, so the offset gives the record's index:
// kDeviceLeftTrigger + 8 is index 2, at 0x82101080. An offset below kDeviceLeftTrigger would wrap
// around.
inline std::uint32_t AxisRecord(std::uint32_t offset) {
  return kAxisRecords + (offset - kDeviceLeftTrigger) / 4 * kRecordStride;
}
inline std::uint32_t ButtonRecordAt(std::uint32_t index) { return kButtonRecords + index * kRecordStride; }

// Fills the test device's records whatever device it is given.
inline void StandInDeviceUpdate(PPCContext&, std::uint8_t* base) {
  ++Stand::device_updates;
  for (std::uint32_t i = 0; i < kButtons; ++i) {
    // Guest memory is big-endian, so the float's bits are stored through the byte-order helper.
    kuv::StoreBE32(base + ButtonRecordAt(i) + kValueOffset, std::bit_cast<std::uint32_t>(0.0f));
  }
  for (std::uint32_t offset = kDeviceLeftTrigger; offset < kDeviceRecordEnd; offset += 4) {
    kuv::StoreBE32(base + AxisRecord(offset) + kValueOffset, std::bit_cast<std::uint32_t>(kPadValue));
  }
}

inline void StandInUnitUpdate(PPCContext& ctx, std::uint8_t* base) {
  ++Stand::unit_updates;
  // The first argument of a guest call arrives in r3. Other units are counted but do not disturb
  // the recorded value.
  if (ctx.r3.u32 == kUnit) Stand::seen_look_x = std::bit_cast<float>(kuv::LoadBE32(base + kUnit + kUnitLookX));
}

inline void StandInControlType(PPCContext&, std::uint8_t*) { ++Stand::control_calls; }

// The entry with address 0 ends the list, and the table is static because callers keep only a
// pointer to it.
inline const PPCFuncMapping* KbmTestFunctions() {
  static const PPCFuncMapping functions[] = {{kControlTypeAddress, &StandInControlType},
                                             {kUnitControlAddress, &StandInUnitUpdate},
                                             {kDeviceUpdateAddress, &StandInDeviceUpdate},
                                             {0, nullptr}};
  return functions;
}

// Options and shared state as at start.
inline void ResetKbm() {
  FLAGS_qel_kbm_storage_() = true;
  FLAGS_qel_kbm_mouse_look_storage_() = true;
  FLAGS_qel_kbm_sensitivity_storage_() = 1.0;
  FLAGS_qel_kbm_invert_y_storage_() = false;
  FLAGS_qel_kbm_trace_storage_() = 0;
  FLAGS_qel_kbm_test_counts_storage_() = 0;
  FLAGS_qel_kbm_test_forward_storage_() = false;
  FLAGS_qel_kbm_test_sweep_storage_() = 0;
  FLAGS_qel_manual_reload_storage_() = false;
  kuv::cvar::SetFlagByName("qel_low_latency", "false");
  ResetKeyBindings();
  ResetKbmStateForTest();
  ResetMergeForTest();
  ResetAimForTest();
  reload::ResetManualReloadForTest();
  // Through the deadline: whatever a test left, the gate opens.
  MenuInputGate::Instance().StartRelease(0);
  MenuInputGate::Instance().FilterPad({}, "off", true);
  MenuInputGate::Instance().ShouldSuppressKbm(true);
  native::ResetNativeOverridesStoppedForTest();
  Stand::Reset();
}

// The members are public because the test tables' lambdas get the fixture by reference to this
// base type, through which a derived test could not reach protected members.
class KbmWorldTest : public ::testing::Test {
 public:
  void SetUp() override {
    ResetKbm();
    world.Start(qel::test::GuestTestImage(KbmTestFunctions()));
    ASSERT_TRUE(world.memory.LookupHeap(kReadOnly)->AllocFixed(
        kReadOnly, 0x10000, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
        kuv::memory::kMemoryProtectRead));
    // A failed assertion here keeps the test body from running against a world without overrides.
    ASSERT_TRUE(InstallKbmOverrides());
    PutDevice(kButtons);
    // A pointer of 0 means that there is no options record, so the default assignments apply.
    world.SetWord(kOptionsRecordPointer, 0);
    SetFocus(true);
  }
  void TearDown() override {
    world.Stop();
    ResetKbm();
  }

  // The count changes only the count word. The array gets all 14 pointers regardless, so a lower
  // count tests the limit and not missing pointers.
  void PutDevice(std::uint32_t button_count) {
    world.SetWord(kDevice + kDeviceSkip, 0);
    world.SetWord(kDevice + kDeviceButtonArray, kButtonArray);
    world.SetWord(kDevice + kDeviceButtonCount, button_count);
    for (std::uint32_t i = 0; i < kButtons; ++i) world.SetWord(kButtonArray + 4 * i, ButtonRecordAt(i));
    for (std::uint32_t offset = kDeviceLeftTrigger; offset < kDeviceRecordEnd; offset += 4) {
      world.SetWord(kDevice + offset, AxisRecord(offset));
    }
  }
  void PutOptions(std::uint32_t fire, std::uint32_t zoom, std::uint32_t jump, std::uint32_t next) {
    // The record is found only through this pointer, so a test that writes 0 here takes the
    // assignments away again.
    world.SetWord(kOptionsRecordPointer, kOptions);
    world.SetWord(kOptions + 0x940, fire);
    world.SetWord(kOptions + 0x944, zoom);
    world.SetWord(kOptions + 0x948, jump);
    world.SetWord(kOptions + 0x94C, next);
  }
  // The device address goes in r3. A test may pass a bad one, while Axis and Button still read the
  // records of kDevice.
  void Merge(std::uint32_t device = kDevice) {
    PPCContext ctx{};
    ctx.r3.u64 = device;
    world.Call(kDeviceUpdateAddress, ctx);
  }
  float Float(std::uint32_t address) { return std::bit_cast<float>(world.Word(address)); }
  void SetFloat(std::uint32_t address, float value) { world.SetWord(address, std::bit_cast<std::uint32_t>(value)); }
  float Axis(std::uint32_t offset) { return Float(AxisRecord(offset) + kValueOffset); }
  float Button(std::uint32_t index) { return Float(ButtonRecordAt(index) + kValueOffset); }
  // Adds to the keys already held; a test that needs others up calls ReleaseAll first.
  static void Press(std::initializer_list<int> keys) {
    for (const int key : keys) SetKey(key, 1);
  }
  static void ReleaseAll() { ClearInput(); }

  qel::test::GuestTestWorld world;
};

}  // namespace qel::kbm::test
