/*
 * Replaces the guest's present and its gamma routine with hooks that choose, at each call, between
 * the guest's code and a host variant. The present hook wraps either choice in the shared
 * PresentFrameWindow, which paces and measures it. The gamma hook does no timing and just picks
 * the path. InstallPresentHooks has to run before either hook can be reached through its override.
 */
#include "present_hook/present_hook.h"

#include <atomic>
#include <exception>

#include <spdlog/spdlog.h>

#include "app_options.h"
#include "frame_pacer/pacer_system.h"
#include "kuv/logging.h"
#include "kuv/system/xthread.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/presentation/native_presentation_queue.h"
#include "present_hook/frame_stats.h"
#include "present_hook/native_present_bodies.h"
#include "present_hook/present_frame_window.h"
#include "present_hook/process_memory.h"

namespace qel::present {
namespace {

// The same record is used to install a hook and to run it, so each hook function must keep to its
// own.
native::GuestOverride g_present{"sub_82151460", kPresentAddress};
native::GuestOverride g_gamma{"RouteToNativeHostVariant", kGammaRampRoutineAddress};

bool UseHostVariant() {
  return FLAGS_qel_native_host_storage_() || native::NativeGateEnabled(native::NativeGate::kHost);
}

// PresentBody takes this once and passes it to both halves, so an option changed during a present
// cannot split them.
PresentOptions ReadOptions() {
  return {.cap = FLAGS_qel_fps_cap_storage_(),
          .spin_us = FLAGS_qel_frame_pacer_spin_us_storage_(),
          .pace_before_present = FLAGS_qel_frame_pacer_before_present_storage_(),
          .vsync = FLAGS_qel_native_vsync_storage_(),
          .unlocked = native::NativeFrameRateUnlocked(),
          .show_fps = FLAGS_qel_show_fps_storage_(),
          .frametime_log = FLAGS_qel_frametime_log_storage_(),
          .memory_log = FLAGS_qel_native_memory_log_storage_()};
}

// Made at the first present; lives until exit.
PresentFrameWindow& Window() {
  static PresentFrameWindow window(SystemPacerSystem(), &LogProcessMemory);
  return window;
}

// The host choice is held in a local, so the record check and the routine that runs cannot
// disagree. The check comes before the wait, so a present that is refused has not touched the
// pacer or the window.
void PresentBody(native::OverrideCall& call) {
  const bool host_variant = UseHostVariant();
  // A record the variant cannot write leaves this present to the guest's
  // routine, before anything happened.
  if (host_variant) native::CheckHostPresentRecords(call.ctx(), call.base());
  PresentFrameWindow& window = Window();
  const PresentOptions options = ReadOptions();
  window.BeforePresent(options);
  if (host_variant) {
    call.MarkGuestVisible();
    native::RunGuestBody82151460(call.ctx(), call.base());
  } else {
    call.CallOriginal();
  }
  // Covers the statistics alone; an exception from the check, the wait or the present itself
  // leaves this function.
  try {
    window.AfterPresent(options, GetFrameStats());
  } catch (const std::exception& error) {
    // The guest has presented; only this frame's statistics are lost.
    native::NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
  }
}

void GammaBody(native::OverrideCall& call) {
  call.MarkGuestVisible();
  native::RunGuestBody82151168(call.ctx(), call.base());
}

}  // namespace

void sub_82151460(PPCContext& ctx, std::uint8_t* base) { native::RunGuestOverride(g_present, ctx, base, PresentBody); }

void RouteToNativeHostVariant(PPCContext& ctx, std::uint8_t* base) {
  // Asked anew at each call, so the path follows the option or gate without a new install.
  if (!UseHostVariant()) {
    native::CallGuestPath(g_gamma, ctx, base);
    return;
  }
  native::RunGuestOverride(g_gamma, ctx, base, GammaBody);
}

bool InstallPresentHooks() {
  bool installed = native::InstallGuestOverride(g_present, &sub_82151460);
  // The call stands left of &&, so the gamma hook is installed even when the present hook failed.
  installed = native::InstallGuestOverride(g_gamma, &RouteToNativeHostVariant) && installed;
  return installed;
}

void LogProcessMemory(double seconds_since_start) {
  const std::optional<ProcessMemory> memory = QueryProcessMemory();
  if (!memory) return;
  // The mb figures are in units of 1,048,576 bytes: 1,572,864 bytes print as 1.5.
  constexpr double kMiB = 1'048'576.0;
  kuv::GetLogger("core")->info(
      "Native memory: private_mb={:.1f} working_set_mb={:.1f} peak_working_set_mb={:.1f} pagefile_mb={:.1f} "
      "handles={} sim_ticks={} t={:.0f} s",
      static_cast<double>(memory->private_bytes) / kMiB, static_cast<double>(memory->working_set) / kMiB,
      static_cast<double>(memory->peak_working_set) / kMiB, static_cast<double>(memory->pagefile) / kMiB,
      memory->handles, SimulationTickCounter().load(std::memory_order_relaxed), seconds_since_start);
}

}  // namespace qel::present
