#pragma once

// A guest function table with stand-ins at the controller, weapon-update
// and traced routines' addresses, guest memory the kernel state knows, and
// the controller overrides installed.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "app_options.h"
#include "input_hooks/controller_hooks.h"
#include "input_hooks/guest_call_traces.h"
#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "manual_reload/manual_reload.h"
#include "menu/menu_input_gate.h"
#include "native_graphics/hooks/override_boundary.h"

KUV_DECLARE_bool(qel_manual_reload);
KUV_DECLARE_string(qel_manual_reload_pad);

namespace qel::input_test {

inline constexpr std::uint32_t kGuestArea = 0x40000000;
inline constexpr std::uint32_t kAreaSize = 0x10000;
inline constexpr std::uint32_t kStateAddress = kGuestArea;
inline constexpr std::uint32_t kVibrationAddress = kGuestArea + 0x40;
inline constexpr std::uint32_t kSoldier = kGuestArea + 0x1000;
inline constexpr std::uint32_t kWeapons = kGuestArea + 0x2000;
inline constexpr std::uint32_t kOptionsRecord = kGuestArea + 0x4000;
inline constexpr std::uint32_t kOptionsArea = 0x82570000;
// Mapped, but only for reading.
inline constexpr std::uint32_t kReadOnlyArea = 0x40100000;
inline constexpr std::uint32_t kUnmapped = 0x50000000;

// What the stand-ins answer and saw.
struct Guest {
  // The XINPUT_STATE gamepad each user's read fills in, and its result.
  static inline std::array<PadState, 4> pads{};
  static inline std::array<std::uint32_t, 4> results{0, 0, 0, 0};
  static inline std::atomic<std::uint32_t> packet{0};
  // 0xFFFFFFFF stands both for no call yet and for a call with a null record.
  static inline std::atomic<std::uint32_t> vibration_seen{0xFFFFFFFF};
  static inline std::atomic<int> weapon_updates{0};
  static inline std::atomic<int> traced_calls{0};
  // What XNotifyGetNext answers.
  static inline std::atomic<std::uint32_t> notify_result{0};
  // Runs inside a read, as another thread's change during it.
  static inline void (*during_read)() = nullptr;
  // Like the system: the packet moves only when the pad changed.
  static inline bool packet_on_change = false;
  // One last pad and one packet number serve all four users, so with packet_on_change a read of
  // another user whose pad differs also moves the packet.
  static inline PadState last_pad{};
  static void Reset() {
    pads = {};
    results = {0, 0, 0, 0};
    packet = 0;
    vibration_seen = 0xFFFFFFFF;
    weapon_updates = 0;
    traced_calls = 0;
    notify_result = 0;
    during_read = nullptr;
    packet_on_change = false;
    last_pad = {};
  }
};

inline void GuestGetState(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t user = ctx.r3.u32;
  // Runs before the result and the pad are looked up, so what it changes in Guest already shows in
  // this read.
  if (Guest::during_read != nullptr) Guest::during_read();
  if (user > 3) {
    ctx.r3.u64 = 1167;
    return;
  }
  ctx.r3.u64 = Guest::results[user];
  // Like the system, it fills only records it can write.
  if (Guest::results[user] != 0 || ctx.r4.u32 < kGuestArea || ctx.r4.u32 >= kGuestArea + kAreaSize) return;
  std::uint8_t* out = base + ctx.r4.u32;
  const PadState& pad = Guest::pads[user];
  // The first read after a reset moves the packet even for an idle pad, because 0 means none was
  // sent yet. With packet_on_change set, an idle pad read twice gives 1 and 1, and a changed one
  // then gives 2.
  const bool moved = !Guest::packet_on_change || !(pad == Guest::last_pad) || Guest::packet.load() == 0;
  Guest::last_pad = pad;
  kuv::StoreBE32(out, moved ? Guest::packet.fetch_add(1) + 1 : Guest::packet.load());
  kuv::StoreBE16(out + 4, pad.buttons);
  out[6] = pad.left_trigger;
  out[7] = pad.right_trigger;
  kuv::StoreBE16(out + 8, static_cast<std::uint16_t>(pad.left_x));
  kuv::StoreBE16(out + 10, static_cast<std::uint16_t>(pad.left_y));
  kuv::StoreBE16(out + 12, static_cast<std::uint16_t>(pad.right_x));
  kuv::StoreBE16(out + 14, static_cast<std::uint16_t>(pad.right_y));
}

inline void GuestSetState(PPCContext& ctx, std::uint8_t* base) {
  Guest::vibration_seen = ctx.r4.u32 != 0 ? kuv::LoadBE32(base + ctx.r4.u32) : 0xFFFFFFFF;
  ctx.r3.u64 = 0;
}

inline void GuestWeaponUpdate(PPCContext&, std::uint8_t*) { Guest::weapon_updates.fetch_add(1); }

inline void GuestTraced(PPCContext& ctx, std::uint8_t*) {
  Guest::traced_calls.fetch_add(1);
  ctx.r3.u64 = 0x42;
}

inline void GuestNotify(PPCContext& ctx, std::uint8_t* base) {
  Guest::traced_calls.fetch_add(1);
  ctx.r3.u64 = Guest::notify_result.load();
  // An id address outside the guest area stays unwritten while the result still says a
  // notification was taken, which lets tests hand the wrapper unusable addresses.
  if (ctx.r3.u32 != 0 && ctx.r5.u32 >= kGuestArea && ctx.r5.u32 < kGuestArea + kAreaSize) {
    kuv::StoreBE32(base + ctx.r5.u32, 0x11);
  }
}

inline kuv::PPCImageInfo InputTestImage() {
  // Static, because the returned info holds only a pointer into this vector. No count is set with
  // it; the {0, nullptr} entry closes the list.
  static const std::vector<PPCFuncMapping> functions = [] {
    std::vector<PPCFuncMapping> list = {{0x820A6B10, &GuestNotify},
                                        {reload::kWeaponUpdateAddress, &GuestWeaponUpdate},
                                        {input::kXInputGetStateAddress, &GuestGetState},
                                        {input::kXInputSetStateAddress, &GuestSetState},
                                        {0x8212EA48, &GuestTraced},
                                        {0x8212EA50, &GuestTraced},
                                        {0x8212EA58, &GuestTraced},
                                        {0x82178568, &GuestNotify},
                                        {0x821FAF78, &GuestTraced},
                                        {0x821FB068, &GuestTraced},
                                        {0x823E4F88, &GuestTraced},
                                        {0, nullptr}};
    return list;
  }();
  kuv::PPCImageInfo info;
  info.image_base = 0x82000000;
  info.image_size = 0x5A0000;
  // The code range ends at 0x820A0000 + 0x4AD7B8 = 0x8254D7B8, so kOptionsArea at 0x82570000 lies
  // past the code but still inside the image, which ends at 0x825A0000.
  info.code_base = 0x820A0000;
  info.code_size = 0x4AD7B8;
  info.func_mappings = functions.data();
  return info;
}

// Options as their defaults, everything of the hooks as at start.
inline void ResetInput() {
  FLAGS_qel_menu_pad_chord_storage_() = "back+start";
  FLAGS_qel_pad_left_deadzone_storage_() = 0;
  FLAGS_qel_pad_right_deadzone_storage_() = 0;
  FLAGS_qel_pad_trigger_threshold_storage_() = 0;
  FLAGS_qel_pad_remap_p1_storage_() = "";
  FLAGS_qel_pad_remap_p2_storage_() = "";
  FLAGS_qel_rumble_storage_() = true;
  FLAGS_qel_trace_input_storage_() = false;
  FLAGS_qel_manual_reload_storage_() = false;
  FLAGS_qel_manual_reload_pad_storage_() = "rs";
  Guest::Reset();
  input::ResetControllerHooksForTest();
  input::ResetGuestCallTracesForTest();
  reload::ResetManualReloadForTest();
  // The action goes first, so a callback left by a finished test is gone before the gate is driven
  // below.
  MenuInputGate::Instance().SetMenuChordAction({});
  // Through the deadline: whatever a test left, the gate opens.
  MenuInputGate::Instance().StartRelease(0);
  MenuInputGate::Instance().FilterPad({}, "off", true);
  MenuInputGate::Instance().ShouldSuppressKbm(true);
  native::ResetNativeOverridesStoppedForTest();
}

class InputHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Options and hook state are reset before anything is installed, and the table is built before
    // the overrides that go into it.
    ResetInput();
    ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory, InputTestImage()));
    Allocate(kGuestArea, kAreaSize, kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    Allocate(kOptionsArea, 0x10000, kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    Allocate(kReadOnlyArea, 0x10000, kuv::memory::kMemoryProtectRead);
    ASSERT_TRUE(input::InstallControllerHooks());
  }
  void TearDown() override {
    kuv::runtime::ShutdownFunctionTable();
    reload::SetReloadClockForTest(nullptr);
    ResetInput();
  }

  void Allocate(std::uint32_t address, std::uint32_t size, std::uint32_t protect) {
    ASSERT_TRUE(memory.LookupHeap(address)->AllocFixed(
        address, size, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit, protect));
  }

  PPCContext Call(std::uint32_t address, PPCContext ctx = {}) {
    // The context is a copy: the caller's registers stay as they were, so one prepared context can
    // serve several calls, and results are seen only in the returned one.
    kuv::runtime::ResolveIndirectFunction(address)(ctx, base());
    return ctx;
  }
  // One read of `user` into the state record: the guest's result and the
  // gamepad the guest sees.
  std::pair<std::uint32_t, PadState> Read(std::uint32_t user, std::uint32_t address = kStateAddress) {
    PPCContext ctx{};
    ctx.r3.u64 = user;
    ctx.r4.u64 = address;
    ctx = Call(input::kXInputGetStateAddress, ctx);
    // The record is read back even when the guest's read failed, and then shows what it held
    // before. The address must therefore be mapped.
    return {ctx.r3.u32, StateAt(address)};
  }
  PadState StateAt(std::uint32_t address) {
    // Mirrors the offsets GuestGetState writes, leaving out the packet number in bytes 0 to 3. A
    // change to one needs the same change in the other.
    const std::uint8_t* in = base() + address;
    return {kuv::LoadBE16(in + 4),
            in[6],
            in[7],
            static_cast<std::int16_t>(kuv::LoadBE16(in + 8)),
            static_cast<std::int16_t>(kuv::LoadBE16(in + 10)),
            static_cast<std::int16_t>(kuv::LoadBE16(in + 12)),
            static_cast<std::int16_t>(kuv::LoadBE16(in + 14))};
  }
  std::uint8_t* base() { return memory.virtual_membase(); }

  // Declaration order matters: the kernel state is built from memory and exports, so both must
  // come before it, and they are destroyed after it.
  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  kuv::system::KernelState kernel{nullptr, memory, exports};
};

}  // namespace qel::input_test
