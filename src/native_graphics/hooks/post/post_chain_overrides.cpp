/*
 * Wraps six guest functions: the finish stage and five calls whose arguments can be recorded. The
 * finish wrapper plans the frame and then runs the original plainly, under a recorder, or with a
 * native chain state published for the thread. The other wrappers look up the thread's active
 * recorder, note their arguments if there is one, and run the original in either case. After the
 * original returns, the records are compared with the plan; a guest audit also sets the clean flag
 * and the live tone that steer later frames.
 */
#include "native_graphics/hooks/post/post_chain_overrides.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#include "kuv/logging.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/frame/native_frame_flags.h"
#include "native_graphics/hooks/frame/native_render_helper.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/post/native_post_chain_observers.h"
#include "native_graphics/hooks/post/native_post_finish_stage.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/post/native_post_chain_audit.h"
#include "native_graphics/post/native_post_chain_recorder.h"

namespace qel::native {
namespace {

// Each object ties a guest function's name to its address. The same object must be used for
// installing the override and inside its wrapper.
GuestOverride g_finish_stage{"sub_820B0B80", 0x820B0B80};
GuestOverride g_vector_setter{"sub_821BCD58", 0x821BCD58};
GuestOverride g_texture_setter{"sub_821BCE98", 0x821BCE98};
GuestOverride g_sampler_setter{"sub_821BCF28", 0x821BCF28};
GuestOverride g_technique_step{"sub_821B94E8", 0x821B94E8};
GuestOverride g_quad_draw{"sub_821A79B8", 0x821A79B8};

std::shared_ptr<spdlog::logger> Log() { return kuv::GetLogger("core"); }

// The slot holds one pointer per thread, so a chain published on one thread is not seen by
// another.
kuv::thread::ThreadSlot<PostChainState*>& ChainSlot() {
  static kuv::thread::ThreadSlot<PostChainState*> slot;
  return slot;
}

// Publishes a chain for the current thread and puts the earlier pointer back on exit, also when an
// exception unwinds. NativeFrame's chain is a local variable, so the scope must end before the
// chain is destroyed or the slot would dangle.
class ActiveChainScope final {
 public:
  explicit ActiveChainScope(PostChainState* chain) : previous_(ChainSlot().Get()) { ChainSlot().Get() = chain; }
  ~ActiveChainScope() { ChainSlot().Get() = previous_; }
  ActiveChainScope(const ActiveChainScope&) = delete;
  ActiveChainScope& operator=(const ActiveChainScope&) = delete;

 private:
  PostChainState* previous_;
};

// The name is looked up once and its index kept for later calls; -1 means that the phase list has
// no such name.
int FinishPhase() {
  static const int phase = [] {
    const auto found = std::find(kHookPhaseNames.begin(), kHookPhaseNames.end(), std::string_view("render.finish"));
    return found == kHookPhaseNames.end() ? -1 : static_cast<int>(found - kHookPhaseNames.begin());
  }();
  return phase;
}

// Tells the recorder which targets and techniques belong to the plan. A pass with target address 0
// adds only its technique, so that address 0 is not taken for a planned target.
PostChainRecorder MakeRecorder(std::uint32_t owner, const PostFinishPlan& plan) {
  PostChainRecorder recorder;
  recorder.owner = owner;
  for (const PostPlannedPass& pass : plan.passes) {
    if (pass.target_address != 0) recorder.planned_targets.insert(pass.target_address);
    recorder.planned_techniques.insert(pass.technique);
  }
  return recorder;
}

// Keeps one entry per observed pass in the same order, because CapturePostLiveTone pairs them with
// the planned passes by index.
std::vector<PostObservedTone> ObservedTones(const PostChainRecorder& recorder) {
  std::vector<PostObservedTone> tones;
  for (const ObservedPostPass& pass : recorder.observed) {
    tones.push_back({{pass.live_tone[0], pass.live_tone[1], pass.live_tone[2]}});
  }
  return tones;
}

void AuditedGuestFrame(OverrideCall& call, std::uint32_t owner, const PostFinishPlan& plan) {
  PostFinishStageStats& stats = PostFinishStats();
  PostChainRecorder recorder = MakeRecorder(owner, plan);
  {
    // The recorder is active just for the guest call. The scope closes before the comparison,
    // which then works on a finished record.
    const ActivePostRecorderScope scope(&recorder);
    call.CallOriginal();
  }
  try {
    // Cleared before the comparison, so if that throws, an older clean result cannot let the next
    // audited call go native.
    stats.latest_audit_clean = false;
    const PostChainComparison comparison = ComparePostChain(plan, recorder.observed, recorder.current);
    const std::uint64_t frame = stats.audit_frames.fetch_add(1, std::memory_order_relaxed) + 1;
    // A recorder error makes the frame unclean even with no mismatch, since the record may then be
    // incomplete.
    const bool clean = comparison.mismatches.empty() && recorder.error_count == 0;
    stats.latest_audit_clean = clean;
    if (clean) stats.audit_clean.fetch_add(1, std::memory_order_relaxed);
    // Unobserved passes are counted here but do not enter the clean test above by themselves.
    stats.native_unobserved_passes.fetch_add(comparison.unobserved, std::memory_order_relaxed);
    if (recorder.error_count != 0) {
      const std::uint64_t errors = stats.audit_recorder_errors.fetch_add(1, std::memory_order_relaxed) + 1;
      if (PostLineDue(errors)) {
        Log()->warn("Native post finish audit recorder: frame={}, errors={}, first={}", frame, recorder.error_count,
                    recorder.first_error);
      }
    }
    for (const PostChainMismatch& mismatch : comparison.mismatches) {
      // The log limit follows the total over all frames: the first eight mismatches are written,
      // then the 1000th, the 2000th and so on, even if one frame produces many.
      const std::uint64_t n = stats.audit_mismatches.fetch_add(1, std::memory_order_relaxed) + 1;
      if (PostLineDue(n)) {
        Log()->warn("Native post finish mismatch: frame={}, pass={}, {} (mismatches={})", frame, mismatch.pass,
                    mismatch.text, n);
      }
    }
    if (PostLineDue(frame)) {
      const PostFinishStageCounters c = stats.Snapshot();
      Log()->info(
          "Native post finish audit: frames={}, clean={}, mismatches={}, native_unobserved_passes={}, "
          "tone_compared={}, tone_source={}, recorder_errors={}",
          c.audit_frames, c.audit_clean, c.audit_mismatches, c.native_unobserved_passes, comparison.tone_compared,
          plan.live_tone_present ? "live-previous-frame" : "none", c.audit_recorder_errors);
    }
    // The tone is captured from unclean frames too; it only needs all three components. A throw
    // earlier in this block skips the capture and leaves the stored tone as it was.
    CapturePostLiveTone(plan, ObservedTones(recorder));
  } catch (const std::exception& error) {
    Log()->error("Native post finish audit: {}", error.what());
  }
}

// Lists the reasons with a non-zero count, each with a leading space to fit the " ]" in the
// caller's format.
std::string FallbackList(const PostFinishStageCounters& c) {
  std::string list;
  for (std::size_t i = 0; i < kPostFallbackReasons; ++i) {
    if (c.fallbacks[i] != 0) {
      list += fmt::format(" {}={}", PostFallbackReasonName(static_cast<PostFallbackReason>(i)), c.fallbacks[i]);
    }
  }
  return list;
}

// Runs the original function with a chain state visible through ActivePostChain, then reads back
// what happened from that state. The chain gets its own copy of the passes and tone, so changes
// made to it during the call leave the plan untouched.
void NativeFrame(OverrideCall& call, std::uint32_t owner, const PostFinishPlan& plan, bool audit) {
  PostFinishStageStats& stats = PostFinishStats();
  PostChainState chain;
  chain.owner = owner;
  chain.passes = plan.passes;
  chain.live_tone = plan.live_tone;
  chain.live_tone_present = plan.live_tone_present;
  chain.tone_source = plan.tone_source;
  // A frame that repeats the previous scene may keep the tone history.
  chain.hold_allowed = !ThisThreadFrameFlags().frame_advances;
  std::optional<PostChainRecorder> recorder;
  if (audit) recorder = MakeRecorder(owner, plan);
  {
    // Without audit the scope gets a null recorder, so the setter, technique and quad wrappers go
    // straight to their originals.
    const ActivePostRecorderScope recording(recorder ? &*recorder : nullptr);
    const ActiveChainScope scope(&chain);
    call.CallOriginal();
  }
  // The original returned without the chain being started, so the native path did not take over
  // and the call is counted as a fallback.
  if (!chain.started) CountPostFallback(PostFallbackReason::Exception, "820B0B80 did not reach 820B09B0");
  // An unfinished chain does not count as a native frame: the flag becomes false, and the return
  // below skips both the frame counters and the self-audit.
  stats.previous_frame_native = chain.finished;
  if (!chain.finished) return;
  const std::uint64_t frames = stats.native_frames.fetch_add(1, std::memory_order_relaxed) + 1;
  if (chain.bloom_issued) stats.native_bloom.fetch_add(1, std::memory_order_relaxed);
  if (PostLineDue(frames)) {
    const PostFinishStageCounters c = stats.Snapshot();
    Log()->info(
        "Native post finish: native_frames={}, native_bloom={}, passes={}, uninitialized_targets={}, ab_guest={}, "
        "tone_held={}, tone_unheld={}, fallbacks=[{} ]",
        c.native_frames, c.native_bloom, chain.passes.size(), c.uninitialized_targets, c.ab_guest, c.tone_held,
        c.tone_unheld, FallbackList(c));
  }
  if (!recorder) return;
  try {
    // The comparison uses the passes and tone as the chain held them at the end of the call, which
    // may differ from the plan it started with.
    PostFinishPlan planned = plan;
    planned.passes = chain.passes;
    planned.live_tone = chain.live_tone;
    planned.live_tone_present = chain.live_tone_present;
    planned.tone_source = chain.tone_source;
    // A held pass is taken out of the expected list so that it is not looked for in the record.
    // With nine passes and held index 7, eight remain and the old pass 8 is compared as pass 7, so
    // pass numbers logged after that point are shifted by one.
    if (chain.held) {
      // Erasing at or past the end would be undefined behaviour. The throw is caught below, and
      // the frame is then left out of the self-audit counts.
      if (chain.held_index >= planned.passes.size()) throw std::runtime_error("post finish plan: no such pass");
      planned.passes.erase(planned.passes.begin() + static_cast<std::ptrdiff_t>(chain.held_index));
    }
    const PostChainComparison comparison = ComparePostChain(planned, recorder->observed, recorder->current);
    const std::uint64_t frame = stats.self_audit_frames.fetch_add(1, std::memory_order_relaxed) + 1;
    // The result goes to the self-audit counters alone. latest_audit_clean stays as the last guest
    // audit set it, so a native frame cannot approve itself.
    if (comparison.mismatches.empty() && recorder->error_count == 0) {
      stats.self_audit_clean.fetch_add(1, std::memory_order_relaxed);
    }
    for (const PostChainMismatch& mismatch : comparison.mismatches) {
      const std::uint64_t n = stats.self_audit_mismatches.fetch_add(1, std::memory_order_relaxed) + 1;
      if (PostLineDue(n)) {
        Log()->warn("Native post finish self-audit mismatch: frame={}, pass={}, {} (mismatches={})", frame,
                    mismatch.pass, mismatch.text, n);
      }
    }
    if (PostLineDue(frame)) {
      const PostFinishStageCounters c = stats.Snapshot();
      Log()->info("Native post finish self-audit: native_frames={}, clean={}, mismatches={}, recorder_errors={}",
                  c.self_audit_frames, c.self_audit_clean, c.self_audit_mismatches, recorder->error_count);
    }
  } catch (const std::exception& error) {
    Log()->error("Native post finish self-audit: {}", error.what());
  }
}

// Each path through here runs the original exactly once, directly or inside one of the two frame
// functions.
void FinishStageBody(OverrideCall& call) {
  HookTiming timing(FinishPhase());
  const bool native = FLAGS_qel_native_post_finish_storage_() || NativeGateEnabled(NativeGate::kPostFinish);
  const bool audit = FLAGS_qel_native_post_finish_audit_storage_();
  const bool host = FLAGS_qel_native_host_storage_() || NativeGateEnabled(NativeGate::kHost);
  const bool bridge = FLAGS_qel_native_shader_bridge_storage_() || NativeGateEnabled(NativeGate::kShaderBridge);
  const bool seam = FLAGS_qel_native_seam_draws_storage_() || NativeGateEnabled(NativeGate::kSeamDraws);
  // Host, bridge and seam draws must all be on, along with native or audit. A recorder or chain
  // already active on this thread means the finish stage was entered again from inside itself, and
  // the inner call runs plainly so that it does not disturb the outer frame's state.
  if ((!native && !audit) || !host || !bridge || !seam || ActivePostRecorder() != nullptr ||
      ActivePostChain() != nullptr) {
    call.CallOriginal();
    return;
  }
  // Read before the original runs, because the guest function may overwrite r3, the register of
  // its first argument.
  const std::uint32_t owner = call.ctx().r3.u32;
  const GuestReader reader(call.base());
  const std::optional<PostFinishPlan> plan = PlanGuestPathPost(reader, owner, native);
  if (!plan) {
    call.CallOriginal();
    return;
  }
  switch (DecidePostFinishFrame(native, audit, ThisThreadRenderHelperState().ab_native)) {
    case PostFinishFrameMode::Native:
      NativeFrame(call, owner, *plan, audit);
      return;
    case PostFinishFrameMode::AuditedGuest:
      AuditedGuestFrame(call, owner, *plan);
      return;
    case PostFinishFrameMode::Guest:
      break;
  }
  call.CallOriginal();
}

GuestReader ReaderOf(OverrideCall& call) { return GuestReader(call.base()); }

}  // namespace

// Find may return null, and a slot may itself hold null; in both cases the thread has no active
// chain.
PostChainState* ActivePostChain() {
  PostChainState** slot = ChainSlot().Find();
  return slot != nullptr ? *slot : nullptr;
}

void sub_820B0B80(PPCContext& ctx, std::uint8_t* base) { RunGuestOverride(g_finish_stage, ctx, base, FinishStageBody); }

// The arguments are recorded before the original runs, while the registers still hold them:
// effect, name, values and count in r3 to r6. The other recording wrappers keep the same order.
void sub_821BCD58(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_vector_setter, ctx, base, [](OverrideCall& call) {
    if (PostChainRecorder* recorder = ActivePostRecorder()) {
      const PPCContext& c = call.ctx();
      RecordPostVectorSetter(*recorder, ReaderOf(call), c.r3.u32, c.r4.u32, c.r5.u32, c.r6.u32);
    }
    call.CallOriginal();
  });
}

void sub_821BCE98(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_texture_setter, ctx, base, [](OverrideCall& call) {
    if (PostChainRecorder* recorder = ActivePostRecorder()) {
      const PPCContext& c = call.ctx();
      RecordPostTextureSetter(*recorder, ReaderOf(call), c.r3.u32, c.r4.u32, c.r5.u32);
    }
    call.CallOriginal();
  });
}

// The LOD bias is a floating-point argument and comes from f1, so the mip, min and mag values
// follow the name directly in r5 to r7.
void sub_821BCF28(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_sampler_setter, ctx, base, [](OverrideCall& call) {
    if (PostChainRecorder* recorder = ActivePostRecorder()) {
      const PPCContext& c = call.ctx();
      RecordPostSamplerSetter(*recorder, ReaderOf(call), c.r3.u32, c.r4.u32, c.f[1].f64, c.r5.u32, c.r6.u32, c.r7.u32);
    }
    call.CallOriginal();
  });
}

// The technique is recorded by its r3 value alone, so no guest memory is read here.
void sub_821B94E8(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_technique_step, ctx, base, [](OverrideCall& call) {
    if (PostChainRecorder* recorder = ActivePostRecorder()) RecordPostTechniqueStep(*recorder, call.ctx().r3.u32);
    call.CallOriginal();
  });
}

void sub_821A79B8(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_quad_draw, ctx, base, [](OverrideCall& call) {
    if (PostChainRecorder* recorder = ActivePostRecorder()) {
      // Only the vertex address in r5 is passed on; the quad's other arguments are not recorded.
      RecordPost2DQuad(*recorder, ReaderOf(call), call.ctx().r5.u32);
    }
    call.CallOriginal();
  });
}

bool InstallPostChainOverrides() {
  struct Entry {
    GuestOverride& site;
    PPCFunc* host;
  };
  const Entry entries[] = {{g_finish_stage, &sub_820B0B80},  {g_vector_setter, &sub_821BCD58},
                           {g_texture_setter, &sub_821BCE98}, {g_sampler_setter, &sub_821BCF28},
                           {g_technique_step, &sub_821B94E8}, {g_quad_draw, &sub_821A79B8}};
  bool all = InstallNativePostChainOverrides();
  // The install call stands to the left of && so that an earlier failure does not short-circuit
  // it. If the second entry fails, the remaining four are still installed and the function returns
  // false.
  for (const Entry& entry : entries) all = InstallGuestOverride(entry.site, entry.host) && all;
  return all;
}

}  // namespace qel::native
