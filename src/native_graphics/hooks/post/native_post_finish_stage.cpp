/*
 * Turns guest memory into a finish plan and decides, call by call, whether the guest or the native
 * path draws. PlanGuestPathPost takes the stored live tone, has the input read at checked
 * addresses and passes it to the plan builder; a failure there becomes an empty result instead of
 * an exception. DecidePostFinishFrame must run after a successful plan, because it reads and
 * changes the alternation flags. After an audited guest frame, CapturePostLiveTone stores the tone
 * that the next plan picks up, so tone data runs one frame behind.
 */
#include "native_graphics/hooks/post/native_post_finish_stage.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {
namespace {

// The three screen offsets apply to the address held in the kPostScreenOwnerWord word, while
// kEffectTechnique applies to the start of an effect inside the owner.
constexpr std::uint32_t kScreenWidth = 0x54;
constexpr std::uint32_t kScreenHeight = 0x58;
constexpr std::uint32_t kScreenSceneTexture = 0x68;
constexpr std::uint32_t kEffectTechnique = 0x10;

std::shared_ptr<spdlog::logger> Log() { return kuv::GetLogger("core"); }

// fetch_add returns the old value, so `by` is added again to give the count after this call. The
// first caller gets 1, which is what PostLineDue expects.
std::uint64_t Increment(std::atomic<std::uint64_t>& counter, std::uint64_t by = 1) {
  return counter.fetch_add(by, std::memory_order_relaxed) + by;
}
std::uint64_t Load(const std::atomic<std::uint64_t>& counter) { return counter.load(std::memory_order_relaxed); }

// Guards g_tone, whose three values and present flag must change together.
std::mutex g_tone_mutex;
PostLiveTone g_tone;

// Adds in 64 bits so that a carry out of the 32-bit guest address space is seen. For example,
// 0xFFFFFFF0 + 0x18 gives 0x100000008 and throws, where a 32-bit sum would wrap to address 8.
std::uint32_t Sum(std::uint32_t base, std::uint32_t offset) {
  if (std::uint64_t{base} + offset > 0xFFFFFFFFull) throw std::runtime_error("guest shader reference overflow");
  return base + offset;
}

// The size words are reinterpreted as signed integers and the texel words as float bit patterns,
// not converted by value: 0x3F800000 becomes 1.0. Each field address goes through Sum, so a target
// near the top of the address space throws.
PostTarget ReadTarget(const GuestReader& reader, std::uint32_t address) {
  PostTarget target;
  target.address = address;
  target.texture = ReadGuestU32(reader, Sum(address, 0x04));
  target.width = static_cast<std::int32_t>(ReadGuestU32(reader, Sum(address, 0x18)));
  target.height = static_cast<std::int32_t>(ReadGuestU32(reader, Sum(address, 0x1C)));
  target.texel_x = std::bit_cast<float>(ReadGuestU32(reader, Sum(address, 0x20)));
  target.texel_y = std::bit_cast<float>(ReadGuestU32(reader, Sum(address, 0x24)));
  return target;
}

// Each list entry starts with its own space, which is why the format closes the brackets with "
// ]".
std::string PlanLine(const PostFinishInput& input, const PostFinishPlan& plan) {
  std::string first;
  for (const PostTarget& t : input.first) {
    first += fmt::format(" {}x{}/texel={},{}", t.width, t.height, t.texel_x, t.texel_y);
  }
  std::string second;
  for (const PostTarget& t : input.second) second += fmt::format(" {}x{}", t.width, t.height);
  return fmt::format(
      "Native post finish plan: owner={:#x}, passes={}, screen={}x{}, first=[{} ], second=[{} ], blur={}x{}, "
      "tone_source={}",
      input.owner, plan.passes.size(), input.screen_width, input.screen_height, first, second, input.blur.width,
      input.blur.height, input.live_tone_present ? "live-previous-frame" : "none");
}

}  // namespace

// The names are indexed by the enum's numeric value, so a new reason needs its name at the same
// position and a larger kPostFallbackReasons.
const char* PostFallbackReasonName(PostFallbackReason reason) {
  static constexpr const char* kNames[kPostFallbackReasons] = {
      "plan", "audit-unclean", "owner", "target", "shaders", "draw2d", "stack", "exception", "midway", "bloom"};
  const auto index = static_cast<std::size_t>(reason);
  return index < kPostFallbackReasons ? kNames[index] : "?";
}

// The return value is copied before the lock is released, so the caller holds a tone that later
// stores cannot change.
PostLiveTone CurrentPostLiveTone() {
  std::lock_guard lock(g_tone_mutex);
  return g_tone;
}

void StorePostLiveTone(const PostLiveTone& tone) {
  std::lock_guard lock(g_tone_mutex);
  g_tone = tone;
}

// Each counter is loaded on its own, so while another thread is counting, the fields may come from
// slightly different moments. Don't rely on exact sums between them.
PostFinishStageCounters PostFinishStageStats::Snapshot() const {
  PostFinishStageCounters c;
  c.planned = Load(planned);
  c.rejected = Load(rejected);
  c.audit_frames = Load(audit_frames);
  c.audit_clean = Load(audit_clean);
  c.audit_mismatches = Load(audit_mismatches);
  c.native_unobserved_passes = Load(native_unobserved_passes);
  c.audit_recorder_errors = Load(audit_recorder_errors);
  c.native_frames = Load(native_frames);
  c.native_bloom = Load(native_bloom);
  c.ab_guest = Load(ab_guest);
  c.uninitialized_targets = Load(uninitialized_targets);
  c.self_audit_frames = Load(self_audit_frames);
  c.self_audit_clean = Load(self_audit_clean);
  c.self_audit_mismatches = Load(self_audit_mismatches);
  c.tone_held = Load(tone_held);
  c.tone_unheld = Load(tone_unheld);
  for (std::size_t i = 0; i < kPostFallbackReasons; ++i) c.fallbacks[i] = Load(fallbacks[i]);
  return c;
}

PostFinishStageStats& PostFinishStats() {
  static PostFinishStageStats stats;
  return stats;
}

// Storing a default tone also clears `present`, so the next input is built with tone source 0.
void ResetPostFinishStageForTest() {
  PostFinishStageStats& s = PostFinishStats();
  for (std::atomic<std::uint64_t>* counter :
       {&s.planned, &s.rejected, &s.audit_frames, &s.audit_clean, &s.audit_mismatches, &s.native_unobserved_passes,
        &s.audit_recorder_errors, &s.native_frames, &s.native_bloom, &s.ab_guest, &s.uninitialized_targets,
        &s.self_audit_frames, &s.self_audit_clean, &s.self_audit_mismatches, &s.tone_held, &s.tone_unheld}) {
    counter->store(0);
  }
  for (auto& counter : s.fallbacks) counter.store(0);
  s.latest_audit_clean.store(false);
  s.previous_frame_native.store(false);
  StorePostLiveTone({});
}

void CountPostFallback(PostFallbackReason reason, const std::string& text) {
  const auto index = static_cast<std::size_t>(reason);
  if (index >= kPostFallbackReasons) return;
  const std::uint64_t n = Increment(PostFinishStats().fallbacks[index]);
  // The count is 0 here only after the 64-bit counter wraps; PostLineDue would accept it, since 0
  // is a multiple of 1000.
  if (n == 0) return;
  if (PostLineDue(n)) {
    Log()->info("Native post finish fallback: reason={}, {} (count={}, native_frames={})",
                PostFallbackReasonName(reason), text, n, Load(PostFinishStats().native_frames));
  }
}

PostFinishInput ReadGuestPathFinishInput(const GuestReader& reader, std::uint32_t owner, const PostLiveTone& tone) {
  if (owner == 0) throw std::runtime_error("no post owner");
  PostFinishInput input;
  input.owner = owner;
  const std::uint32_t screen = ReadGuestU32(reader, kPostScreenOwnerWord);
  input.screen_width = ReadGuestU32(reader, Sum(screen, kScreenWidth));
  input.screen_height = ReadGuestU32(reader, Sum(screen, kScreenHeight));
  input.scene_texture = ReadGuestU32(reader, Sum(screen, kScreenSceneTexture));
  // These five targets lie inside the owner, kPostTargetSize apart; the second pyramid is reached
  // through a pointer and has a variable length.
  for (std::uint32_t i = 0; i < 5; ++i) {
    input.first[i] = ReadTarget(reader, Sum(owner, kPostFirstTargets + kPostTargetSize * i));
  }
  const std::uint32_t second = ReadGuestU32(reader, Sum(owner, kPostSecondArray));
  const std::uint32_t count = ReadGuestU32(reader, Sum(owner, kPostSecondCount));
  // Checked before the loop, so a null array or a garbage count can neither start reads at address
  // 0 nor grow the vector past kPostSecondPyramidLimit.
  if (second == 0 || count < 1 || count > kPostSecondPyramidLimit) {
    throw std::runtime_error(fmt::format("second pyramid {:#x} count {} unsupported", second, count));
  }
  for (std::uint32_t i = 0; i < count; ++i) input.second.push_back(ReadTarget(reader, Sum(second, kPostTargetSize * i)));
  input.blur = ReadTarget(reader, Sum(owner, kPostBlurTarget));
  input.blur_vertical = ReadTarget(reader, Sum(owner, kPostBlurVerticalTarget));
  // Techniques 0 to 4 come from evenly spaced effect slots; index 5 is filled from the separate
  // bloom effect.
  for (std::uint32_t k = 0; k < 5; ++k) {
    input.techniques[k] = ReadGuestU32(reader, Sum(owner, kPostEffectSlots + kPostEffectSlotSize * k + kEffectTechnique));
  }
  input.techniques[5] = ReadGuestU32(reader, Sum(owner, kPostBloomEffect + kEffectTechnique));
  input.live_tone = tone.values;
  input.live_tone_present = tone.present;
  input.tone_source = tone.present ? 1 : 0;
  return input;
}

// With native, audit and dispatch all on, the calls alternate. A first call finds no clean audit
// and runs as an audited guest frame; if that was clean the second goes native, the third is
// audited again because the previous one was native, and so on. Without audit, each dispatched
// call goes native.
PostFinishFrameMode DecidePostFinishFrame(bool native, bool audit, bool dispatch_native) {
  PostFinishStageStats& stats = PostFinishStats();
  const bool clean = stats.latest_audit_clean.load(std::memory_order_relaxed);
  const bool previous_native = stats.previous_frame_native.load(std::memory_order_relaxed);
  if (native && dispatch_native && (!audit || (clean && !previous_native))) return PostFinishFrameMode::Native;
  if (native && !dispatch_native) Increment(stats.ab_guest);
  // A guest turn that is due just because the previous frame was native is part of the alternation
  // and is not counted as a fallback.
  if (native && dispatch_native && audit && !clean && !previous_native) {
    CountPostFallback(PostFallbackReason::AuditUnclean, Load(stats.audit_frames) == 0
                                                            ? "no audited guest frame yet"
                                                            : "latest audited guest frame had mismatches");
  }
  // Cleared for the guest turn so that the next call may go native, provided this frame's audit is
  // clean.
  stats.previous_frame_native.store(false, std::memory_order_relaxed);
  return audit ? PostFinishFrameMode::AuditedGuest : PostFinishFrameMode::Guest;
}

std::optional<PostFinishPlan> PlanGuestPathPost(const GuestReader& reader, std::uint32_t owner, bool native) {
  PostFinishStageStats& stats = PostFinishStats();
  // Covers both the guest reads and the plan building, so a bad pointer and an unsupported layout
  // end the same way: the caller gets no plan and runs the guest function.
  try {
    const PostFinishInput input = ReadGuestPathFinishInput(reader, owner, CurrentPostLiveTone());
    PostFinishPlan plan = BuildPostFinishPlan(input);
    const std::uint64_t planned = Increment(stats.planned);
    if (planned <= 2) Log()->info("{}", PlanLine(input, plan));
    return plan;
  } catch (const std::exception& error) {
    const std::uint64_t rejected = Increment(stats.rejected);
    if (PostLineDue(rejected)) {
      Log()->info("Native post finish fallback: {} (rejected={}, planned={})", error.what(), rejected,
                  Load(stats.planned));
    }
    if (native) CountPostFallback(PostFallbackReason::Plan, error.what());
    // A rejected call runs as a guest frame, so it must not leave the next call looking like the
    // one after a native frame.
    stats.previous_frame_native.store(false, std::memory_order_relaxed);
    return std::nullopt;
  }
}

// Planned and observed passes are paired by index, up to the shorter list, and the first value
// seen for a component wins. If two tone-reading passes show {0.5, NaN, NaN} and {0.7, 0.2, 0.1},
// the result is {0.5, 0.2, 0.1}.
bool CapturePostLiveTone(const PostFinishPlan& plan, const std::vector<PostObservedTone>& observed) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::array<float, 3> captured = {nan, nan, nan};
  const std::size_t pairs = std::min(plan.passes.size(), observed.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    if (!plan.passes[i].reads_tone) continue;
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::isnan(captured[c]) && !std::isnan(observed[i].values[c])) captured[c] = observed[i].values[c];
    }
  }
  // One missing component rejects the whole capture, and the tone stored earlier stays in force.
  for (const float value : captured) {
    if (std::isnan(value)) return false;
  }
  StorePostLiveTone({captured, true});
  return true;
}

}  // namespace qel::native
