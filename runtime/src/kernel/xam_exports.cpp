/*
 * Implements the guest's calls for pad state, vibration and achievements and registers them by
 * ordinal and name. Each call enters through the Export wrapper, which finds the kernel and its
 * memory, runs the body and puts the status into r3. The bodies take their arguments from
 * registers, check the guest range before translating its address, and convert between host values
 * and big-endian guest memory.
 */
#include "xam_exports.h"

#include "guest_access.h"
#include "kuv/input/input_system.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "kuv/system/xthread.h"

namespace kuv::kernel::xam {
namespace {

constexpr std::uint32_t kErrorBadArguments = 160;
constexpr std::uint32_t kStateSize = 16;
constexpr std::uint32_t kVibrationSize = 4;
constexpr std::uint32_t kAchievementRecordSize = 8;

input::InputSystem* Input(system::KernelState& kernel) {
  Runtime* runtime = kernel.runtime();
  // The cast gives null for a missing input object as well as for one of another type, so callers
  // need a single check.
  if (runtime == nullptr) return nullptr;
  return dynamic_cast<input::InputSystem*>(runtime->input_system());
}

// Without a kernel or an input system every user answers "not connected".
template <std::uint32_t (*Body)(PPCContext&, system::KernelState&, memory::Memory&)>
void Export(PPCContext& ctx, std::uint8_t*) {
  // Comes first, so that a thread asked to stop leaves before the body has any effect.
  system::XThread::ExitIfStopRequested();
  system::KernelState* kernel = system::kernel_state();
  if (kernel == nullptr || kernel->memory() == nullptr) {
    ctx.r3.u64 = input::kErrorDeviceNotConnected;
    return;
  }
  // The 32-bit status is zero-extended, which also clears the upper half of r3.
  ctx.r3.u64 = Body(ctx, *kernel, *kernel->memory());
}

// r3 user index, r4 flags, r5 guest XINPUT_STATE.
std::uint32_t XamInputGetState(PPCContext& ctx, system::KernelState& kernel, memory::Memory& memory) {
  const std::uint32_t user = ctx.r3.u32;
  const std::uint32_t address = ctx.r5.u32;
  // All 16 bytes must be writable before the pad is read, so a bad pointer gives 160 even for a
  // user without a controller.
  if (address == 0 || !detail::GuestRangeAccessible(memory, address, kStateSize, true)) return kErrorBadArguments;
  input::InputSystem* input = Input(kernel);
  if (input == nullptr) return input::kErrorDeviceNotConnected;
  input::InputState state;
  const std::uint32_t result = input->GetState(user, &state);
  if (result != input::kErrorSuccess) return result;
  std::uint8_t* out = memory.TranslateVirtual(address);
  const input::Gamepad& pad = state.gamepad;
  // The fields fill the record exactly: 4 bytes of packet number, 2 of buttons, 2 of triggers and
  // 4 * 2 of sticks make 16.
  StoreBE32(out, state.packet_number);
  StoreBE16(out + 4, pad.buttons);
  out[6] = pad.left_trigger;
  out[7] = pad.right_trigger;
  // The cast keeps the bit pattern, so -2 is stored as FF FE.
  StoreBE16(out + 8, static_cast<std::uint16_t>(pad.thumb_lx));
  StoreBE16(out + 10, static_cast<std::uint16_t>(pad.thumb_ly));
  StoreBE16(out + 12, static_cast<std::uint16_t>(pad.thumb_rx));
  StoreBE16(out + 14, static_cast<std::uint16_t>(pad.thumb_ry));
  return input::kErrorSuccess;
}

// r3 user index, r4 guest XINPUT_VIBRATION.
std::uint32_t XamInputSetState(PPCContext& ctx, system::KernelState& kernel, memory::Memory& memory) {
  const std::uint32_t address = ctx.r4.u32;
  if (address == 0 || !detail::GuestRangeAccessible(memory, address, kVibrationSize, false)) {
    return kErrorBadArguments;
  }
  input::InputSystem* input = Input(kernel);
  if (input == nullptr) return input::kErrorDeviceNotConnected;
  const std::uint8_t* record = memory.TranslateVirtual(address);
  return input->SetState(ctx.r3.u32, {LoadBE16(record), LoadBE16(record + 2)});
}

// r3 count, r4 guest array of {user index, achievement id} (u32 each), r5
// overlapped (completed at once: the write is synchronous).
std::uint32_t XamUserWriteAchievements(PPCContext& ctx, system::KernelState& kernel, memory::Memory& memory) {
  const std::uint32_t count = ctx.r3.u32;
  const std::uint32_t address = ctx.r4.u32;
  // The count is limited before it is multiplied: unchecked, 0x20000001 * 8 would wrap to 8 and
  // pass the range check as a single record.
  if (count == 0 || count > kMaxAchievementsPerWrite || address == 0 ||
      !detail::GuestRangeAccessible(memory, address, count * kAchievementRecordSize, false)) {
    return kErrorBadArguments;
  }
  const std::uint8_t* records = memory.TranslateVirtual(address);
  // The whole array was checked as one range, so the records need no checks of their own.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* record = records + std::uint64_t{i} * kAchievementRecordSize;
    kernel.achievement_manager().Unlock(LoadBE32(record), LoadBE32(record + 4));
  }
  return 0;
}

}  // namespace

void RegisterXamExports(runtime::ExportResolver& resolver) {
  // The body is a template argument, so each export becomes its own plain function and the
  // resolver needs no extra state.
  resolver.RegisterFunction(kModuleName, kOrdinalXamInputGetState, "XamInputGetState", &Export<XamInputGetState>);
  resolver.RegisterFunction(kModuleName, kOrdinalXamInputSetState, "XamInputSetState", &Export<XamInputSetState>);
  resolver.RegisterFunction(kModuleName, kOrdinalXamUserWriteAchievements, "XamUserWriteAchievements",
                            &Export<XamUserWriteAchievements>);
}

}  // namespace kuv::kernel::xam
