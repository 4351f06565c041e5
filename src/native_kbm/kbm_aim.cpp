/*
 * Adds claimed mouse motion to a unit's look fields and sets a control-type word, each ahead of
 * the guest routine it hooks. InstallAimOverrides connects the two hooks; InjectAim and
 * ForceTechnicalControl hand their bodies to RunGuestOverride, and both bodies end by calling the
 * guest routine. The counts come from the handoff the merge fills: InjectBody takes them under the
 * merge mutex, and the act of claiming also keeps the merge from turning motion into stick values.
 * AimStepsFor is plain arithmetic without shared state.
 */
#include "native_kbm/kbm_aim.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "input_latency/input_latency.h"
#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_kbm/kbm_guest_fields.h"
#include "native_kbm/kbm_latency_marks.h"
#include "native_kbm/kbm_merge.h"
#include "tsc_steady_clock.h"
#include "native_kbm/kbm_options.h"
#include "native_kbm/kbm_state.h"

namespace qel::kbm {
namespace {

using native::GuestReader;

native::GuestOverride g_unit_control{"keyboard and mouse aim", kUnitControlAddress};
native::GuestOverride g_control_type{"keyboard and mouse control type", kControlTypeAddress};

constexpr float kDegreesPerCount = 0.05f;
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kProfileScale = 0.05f;
// Equals the divisor of a profile sensitivity of 0.5 (0.5 * 0.05 = 0.025), so a profile without a
// usable value aims as that one would.
constexpr float kFallbackDivisor = 0.025f;

// Written for each unit that passes the checks in InjectBody. Relaxed order is enough, as no other
// data is published through it.
std::atomic<std::int64_t> g_last_injection_ns{0};
std::atomic<std::uint32_t> g_aim_lines{0};

struct Candidates {
  std::mutex mutex;
  // Pairs of a unit's first word and its player, in the order they were first met.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
};
Candidates& TheCandidates() {
  static Candidates candidates;
  return candidates;
}

spdlog::logger* Core() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

std::uint32_t U32(const GuestReader& reader, std::uint32_t record, std::uint32_t offset) {
  return native::ReadGuestU32(reader, GuestField(record, offset));
}
float F32(const GuestReader& reader, std::uint32_t record, std::uint32_t offset) {
  return native::ReadGuestFloat(reader, GuestField(record, offset));
}

// Called before InjectBody decides on the unit, so units it turns down are logged too. The key
// leaves out the unit's address: two units with the same first word and player give one line.
void NoteCandidate(const GuestReader& reader, std::uint32_t unit, std::uint32_t player, std::uint8_t disabled,
                   std::uint32_t profile, std::int64_t type) {
  const std::pair<std::uint32_t, std::uint32_t> key{U32(reader, unit, 0), player};
  {
    Candidates& candidates = TheCandidates();
    std::lock_guard lock(candidates.mutex);
    if (std::find(candidates.seen.begin(), candidates.seen.end(), key) != candidates.seen.end()) return;
    // A full list drops new pairs without a line, which bounds both the log and the linear search
    // above.
    if (candidates.seen.size() >= kMaxAimCandidates) return;
    candidates.seen.push_back(key);
  }
  if (spdlog::logger* core = Core()) {
    core->info("Native K/M aim candidate: unit={:#x} vtable={:#x} player={} input_disabled={} profile={:#x} type={}",
               unit, key.first, player, disabled, profile, type);
  }
}

// The counts the merge handed over, taken.
std::pair<float, float> ClaimCounts() {
  std::lock_guard lock(MergeMutex());
  AimHandoff& handoff = Handoff();
  float x = handoff.pending_x;
  float y = handoff.pending_y;
  const bool low_latency = FLAGS_qel_low_latency_storage_();
  // A merge sets pending when it hands motion to aim and clears it when it stands down or drives
  // the stick. After such a merge this claim takes no motion of its own, so it does not reach past
  // the menu gate.
  if (low_latency && handoff.pending) {
    // The newest motion too, so that aim does not wait for the next merge.
    float dx = 0.0f;
    float dy = 0.0f;
    if (TakeMouseDeltaIfFocused(dx, dy)) {
      x += dx;
      y += dy;
    }
  }
  handoff.pending_x = handoff.pending_y = 0.0f;
  // Restarts the merge's count of polls without a claim, even when the counts were zero, so a
  // resting mouse does not send the next motion to the stick. The pending flag stays set, so a
  // further claim can take fresh motion before another merge runs.
  handoff.polls = 0;
  if (low_latency && handoff.pending) MarkTickActive();
  return {x, y};
}

void InjectBody(native::OverrideCall& call) {
  const std::uint32_t unit = call.ctx().r3.u32;
  if (IsEnabled() && unit != 0 && FLAGS_qel_kbm_mouse_look_storage_()) {
    // Everything read and checked before anything is claimed or written; a
    // failure here leaves the call to the guest routine alone.
    const GuestReader reader(call.base());
    const std::uint32_t player = U32(reader, unit, kUnitPlayer);
    const std::uint8_t disabled = reader.Bytes(GuestField(unit, kUnitInputDisabled, 1), 1)[0];
    const std::uint32_t profile = U32(reader, unit, kUnitProfile);
    // The 64-bit type lets -1 mean "no profile" without matching any 32-bit word read from the
    // guest.
    const std::int64_t type = profile != 0 ? std::int64_t{U32(reader, profile, kProfileType)} : -1;
    if (FLAGS_qel_kbm_trace_storage_() > 0) NoteCandidate(reader, unit, player, disabled, profile, type);
    if (player == 0 && disabled == 0 && profile != 0 && type == kProfileTypeAimable) {
      const float profile_sensitivity = F32(reader, profile, kProfileSensitivity);
      // Both fields are resolved ahead of ClaimCounts: if either throws, the counts stay in the
      // handoff for a later call.
      std::uint8_t* look_x = native::ResolveGuestWriteBytes(reader, GuestField(unit, kUnitLookX), 4, 4);
      std::uint8_t* look_y = native::ResolveGuestWriteBytes(reader, GuestField(unit, kUnitLookY), 4, 4);
      // Stamped before the counts are looked at, so a soldier under control counts as aimed even
      // while the mouse rests.
      g_last_injection_ns.store(SteadyNowNs(), std::memory_order_relaxed);
      const auto [x, y] = ClaimCounts();
      if (x != 0.0f || y != 0.0f) {
        const double sensitivity = FLAGS_qel_kbm_sensitivity_storage_();
        const AimSteps steps =
            AimStepsFor(x, y, static_cast<float>(sensitivity), profile_sensitivity, FLAGS_qel_kbm_invert_y_storage_());
        call.MarkGuestVisible();
        // The steps are added to what the fields already hold, so look input from elsewhere is
        // kept. With look X at 0.5 and a yaw step of 0.2, the new value is 0.3.
        const float new_x = std::bit_cast<float>(kuv::LoadBE32(look_x)) - steps.yaw;
        const float new_y = std::bit_cast<float>(kuv::LoadBE32(look_y)) + steps.pitch;
        native::ExchangeGuestU32(look_x, std::bit_cast<std::uint32_t>(new_x));
        native::ExchangeGuestU32(look_y, std::bit_cast<std::uint32_t>(new_y));
        const std::int32_t limit = FLAGS_qel_kbm_trace_storage_();
        if (limit > 0 && g_aim_lines.fetch_add(1, std::memory_order_relaxed) < static_cast<std::uint32_t>(limit)) {
          if (spdlog::logger* core = Core()) {
            // The log's reads must not undo the call: a field it cannot
            // read is shown as 0.
            const auto logged = [&](std::uint32_t offset) {
              try {
                return F32(reader, unit, offset);
              } catch (const std::exception&) {
                return 0.0f;
              }
            };
            core->info(
                "Native K/M aim: unit={:#x} counts=({:.1f},{:.1f}) input=({:.4f},{:.4f}) profile_sens={:.3f} "
                "zoom_divisor={:.3f} yaw={:.5f} pitch={:.5f} strafe={:.3f} forward={:.3f}",
                unit, x, y, -steps.yaw, steps.pitch, profile_sensitivity, logged(kUnitZoomDivisor), logged(kUnitYaw),
                logged(kUnitPitch), logged(kUnitStrafe), logged(kUnitForward));
          }
        }
      }
    }
  }
  call.CallOriginal();
}

void ControlTypeBody(native::OverrideCall& call) {
  const std::uint32_t record = call.ctx().r3.u32;
  if (IsEnabled() && record != 0 && call.ctx().r4.u32 == 0) {
    const GuestReader reader(call.base());
    const std::uint32_t word = GuestField(record, kControlTypeWord);
    const std::uint32_t old = native::ReadGuestU32(reader, word);
    if (old != kControlTypeTechnical) {
      // Resolved before the line is logged and the call is marked, so a word that cannot be
      // written throws without a report of a change.
      std::uint8_t* host = native::ResolveGuestWriteBytes(reader, word, 4, 4);
      if (spdlog::logger* core = Core()) core->info("Native K/M: control type {} -> Technical for player 0", old);
      call.MarkGuestVisible();
      native::ExchangeGuestU32(host, kControlTypeTechnical);
    }
  }
  call.CallOriginal();
}

}  // namespace

// With 10 counts, sensitivity 1 and profile sensitivity 1, the divisor is 0.05 and the turn is 10
// * 0.05 = 0.5 degrees, or 0.00873 radians, which gives a step of about 0.175. With profile
// sensitivity 0 the divisor is 0.025 and the step doubles to about 0.349.
AimSteps AimStepsFor(float x, float y, float sensitivity, float profile_sensitivity, bool invert_y) {
  float divisor = kFallbackDivisor;
  if (std::isfinite(profile_sensitivity) && profile_sensitivity > 0.0f) {
    const float scaled = profile_sensitivity * kProfileScale;
    // A subnormal sensitivity can scale to 0; dividing by it is no step.
    if (scaled > 0.0f) divisor = scaled;
  }
  const auto step = [&](float counts) {
    if (!std::isfinite(counts) || !std::isfinite(sensitivity)) return 0.0f;
    const float value = counts * sensitivity * kDegreesPerCount * kRadiansPerDegree / divisor;
    // Finite factors can still overflow when multiplied; such a result counts as no step rather
    // than putting an infinity into the guest's look field.
    return std::isfinite(value) ? value : 0.0f;
  };
  AimSteps steps{step(x), step(y)};
  if (invert_y) steps.pitch = -steps.pitch;
  return steps;
}

void InjectAim(PPCContext& ctx, std::uint8_t* base) { native::RunGuestOverride(g_unit_control, ctx, base, InjectBody); }

void ForceTechnicalControl(PPCContext& ctx, std::uint8_t* base) {
  native::RunGuestOverride(g_control_type, ctx, base, ControlTypeBody);
}

bool InstallAimOverrides() {
  bool installed = native::InstallGuestOverride(g_unit_control, &InjectAim);
  // The install call stands left of the && so that the second hook is tried even when the first
  // one failed.
  installed = native::InstallGuestOverride(g_control_type, &ForceTechnicalControl) && installed;
  return installed;
}

// The time-stamp clock: a performance-counter read costs ten times as much
// under Wine, and this runs at every aim and every sweep tick.
std::int64_t SteadyNowNs() { return static_cast<std::int64_t>(SteadyClockNowNs()); }

std::int64_t LastInjectionNs() { return g_last_injection_ns.load(std::memory_order_relaxed); }

// The merge's handoff is not touched here; ResetMergeForTest restores that.
void ResetAimForTest() {
  g_last_injection_ns.store(0);
  g_aim_lines.store(0);
  std::lock_guard lock(TheCandidates().mutex);
  TheCandidates().seen.clear();
}

std::uint32_t AimCandidateCountForTest() {
  std::lock_guard lock(TheCandidates().mutex);
  return static_cast<std::uint32_t>(TheCandidates().seen.size());
}

}  // namespace qel::kbm
