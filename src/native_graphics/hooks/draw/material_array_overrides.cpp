/*
 * Keeps native material parameters in step with four guest routines that rebuild, reload or
 * release material records. The overrides share one template: retire what is stored for the
 * address in r3, run the guest routine, then publish that address again if the override's
 * predicate agrees. Retiring and publishing each take the bridge mutex for themselves, so neither
 * holds it while the guest routine runs.
 */
#include "native_graphics/hooks/draw/material_array_overrides.h"

#include <mutex>
#include <stdexcept>

#include "native_graphics/bridge/guest_material_parameters.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {
namespace {

GuestOverride g_rebuild{"sub_821BC230", kGuestRebuildMaterialArray};
GuestOverride g_reload{"sub_821BD110", kGuestReloadMaterialArray};
GuestOverride g_release_record{"sub_820ABE88", kGuestReleaseMaterialRecord};
GuestOverride g_release_array{"sub_820ABF20", kGuestReleaseMaterialArray};

bool NativePathOn() {
  return NativeGateEnabled(NativeGate::kShaderBridge);
}

// The guest routine, then (when `publish` says so) the record's parameters.
// A failed publication leaves the record without parameters; the guest
// already saw its routine run, so the call simply ends.
template <typename Publish>
void AroundGuestRoutine(OverrideCall& call, bool header_form, Publish&& publish) {
  // Read before the call because r3 is also the register the guest routine answers in; the
  // rebuild's predicate reads it afterwards as a result.
  const std::uint32_t address = call.ctx().r3.u32;
  // Outside the try below: an exception here leaves before CallOriginal has run. The header form
  // also has to read its count while the array is still intact.
  RetireNativeMaterialArray(call.base(), address, header_form);
  call.CallOriginal();
  if (!publish(call.ctx())) return;
  try {
    PublishNativeMaterialArray(call.base(), address);
  } catch (const std::exception& error) {
    NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
  }
}

}  // namespace

void RetireNativeMaterialArray(const std::uint8_t* base, std::uint32_t address, bool header_form) {
  if (!NativePathOn()) return;
  Bridge& bridge = BridgeInstance();
  LockBridgeMutexTimed(bridge.mutex);
  // Adopts the mutex locked on the line above, so the guard only unlocks it.
  std::lock_guard lock(bridge.mutex, std::adopt_lock);
  NativeMaterialParameterRegistry& registry = ResourcesLocked(bridge).material_parameters;
  // The model passes' programs of a retired material go with its
  // parameters, so their cache holds only live materials.
  if (!header_form) {
    registry.erase(address);
    RetireNativeModelPassProgramsLocked(bridge, address, 1);
    return;
  }
  // The count lies in the word just below the first record, so a smaller address would wrap: 2 - 4
  // gives 0xFFFFFFFE.
  if (address < 4) throw std::runtime_error("invalid material array header");
  const GuestReader reader(base);
  const std::uint32_t count = ReadGuestU32(reader, address - 4);
  RetireNativeMaterials(registry, address, count);
  RetireNativeModelPassProgramsLocked(bridge, address, count);
}

void PublishNativeMaterialArray(const std::uint8_t* base, std::uint32_t address) {
  if (!NativePathOn()) return;
  Bridge& bridge = BridgeInstance();
  LockBridgeMutexTimed(bridge.mutex);
  std::lock_guard lock(bridge.mutex, std::adopt_lock);
  const GuestReader reader(base);
  BuildNativeMaterialParameters(ResourcesLocked(bridge).material_parameters, reader, address);
}

void sub_821BC230(PPCContext& ctx, std::uint8_t* base) {
  // Only the low byte of r3 is the answer: 0x100 counts as false, 0x101 as true.
  RunGuestOverride(g_rebuild, ctx, base, [](OverrideCall& call) {
    // A rebuild that answers false leaves the array without parameters.
    AroundGuestRoutine(call, false, [](const PPCContext& after) { return (after.r3.u32 & 0xFF) != 0; });
  });
}

void sub_821BD110(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_reload, ctx, base, [](OverrideCall& call) {
    AroundGuestRoutine(call, false, [](const PPCContext&) { return true; });
  });
}

void sub_820ABE88(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_release_record, ctx, base, [](OverrideCall& call) {
    AroundGuestRoutine(call, false, [](const PPCContext&) { return false; });
  });
}

void sub_820ABF20(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_release_array, ctx, base, [](OverrideCall& call) {
    // Bit 1 of r4 selects the header form: r4 = 3 retires the counted array, r4 = 1 only the
    // record at r3. Nothing is published after a release.
    AroundGuestRoutine(call, (call.ctx().r4.u32 & 2) != 0, [](const PPCContext&) { return false; });
  });
}

bool InstallMaterialArrayOverrides() {
  bool installed = InstallGuestOverride(g_rebuild, &sub_821BC230);
  // The install call stands left of && so that it runs even when an earlier one failed; one
  // failure makes the result false without stopping the others.
  installed = InstallGuestOverride(g_reload, &sub_821BD110) && installed;
  installed = InstallGuestOverride(g_release_record, &sub_820ABE88) && installed;
  return InstallGuestOverride(g_release_array, &sub_820ABF20) && installed;
}

}  // namespace qel::native
