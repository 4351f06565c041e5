#pragma once

// The guest-path post's shared state and decisions: the finish stage's
// counters and fallback reasons, the live tone the latest audited guest
// frame used, the alternation of audited guest frames and native frames,
// the plan of one call and the guest path's reader of the finish input.
// Any guest thread that reaches the finish stage; the counters are relaxed
// atomics and the live tone is copied whole under a mutex, so two threads
// finishing at once lose no count and never see half a tone.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native_graphics/post/native_post_finish_plan.h"
#include "native_graphics/post/native_post_inputs.h"

namespace qel::native {

class GuestReader;

enum class PostFallbackReason : std::uint8_t {
  Plan = 0,
  AuditUnclean = 1,
  Owner = 2,
  Target = 3,
  Shaders = 4,
  Draw2d = 5,
  Stack = 6,
  Exception = 7,
  Midway = 8,
  Bloom = 9,
};
inline constexpr std::size_t kPostFallbackReasons = 10;
// "?" above Bloom.
const char* PostFallbackReasonName(PostFallbackReason reason);

struct PostLiveTone {
  std::array<float, 3> values{};
  bool present = false;
};
PostLiveTone CurrentPostLiveTone();
void StorePostLiveTone(const PostLiveTone& tone);

// A snapshot of the finish stage's counters.
struct PostFinishStageCounters {
  std::uint64_t planned = 0;
  std::uint64_t rejected = 0;
  std::uint64_t audit_frames = 0;
  std::uint64_t audit_clean = 0;
  std::uint64_t audit_mismatches = 0;
  std::uint64_t native_unobserved_passes = 0;
  std::uint64_t audit_recorder_errors = 0;
  std::uint64_t native_frames = 0;
  std::uint64_t native_bloom = 0;
  std::uint64_t ab_guest = 0;
  std::uint64_t uninitialized_targets = 0;
  std::uint64_t self_audit_frames = 0;
  std::uint64_t self_audit_clean = 0;
  std::uint64_t self_audit_mismatches = 0;
  std::uint64_t tone_held = 0;
  std::uint64_t tone_unheld = 0;
  std::array<std::uint64_t, kPostFallbackReasons> fallbacks{};
};

// The counters themselves; each a relaxed atomic.
struct PostFinishStageStats {
  std::atomic<std::uint64_t> planned{0}, rejected{0}, audit_frames{0}, audit_clean{0}, audit_mismatches{0},
      native_unobserved_passes{0}, audit_recorder_errors{0}, native_frames{0}, native_bloom{0}, ab_guest{0},
      uninitialized_targets{0}, self_audit_frames{0}, self_audit_clean{0}, self_audit_mismatches{0}, tone_held{0},
      tone_unheld{0};
  std::array<std::atomic<std::uint64_t>, kPostFallbackReasons> fallbacks{};
  // The alternation: the latest audited guest frame was clean; the previous
  // call ran a native chain to its end.
  std::atomic<bool> latest_audit_clean{false};
  std::atomic<bool> previous_frame_native{false};

  PostFinishStageCounters Snapshot() const;
};
PostFinishStageStats& PostFinishStats();
// Tests only: every count and flag back to zero, the live tone cleared.
void ResetPostFinishStageForTest();

// Written when the counter, after its increment, is 1 to 8 or a multiple of
// 1000.
inline bool PostLineDue(std::uint64_t count) { return (count >= 1 && count <= 8) || count % 1000 == 0; }

// Counts one fallback of `reason` and logs it, rate-limited by its count.
void CountPostFallback(PostFallbackReason reason, const std::string& text);

// The guest path's finish input: the full-frame reader's fields and
// offsets, addresses by plain sums ("guest shader reference overflow"), the
// live tone from `tone` (tone source 1 when present, else 0).
PostFinishInput ReadGuestPathFinishInput(const GuestReader& reader, std::uint32_t owner, const PostLiveTone& tone);

enum class PostFinishFrameMode : std::uint8_t { Guest, AuditedGuest, Native };
// The mode of one call that planned successfully; counts ab guest frames
// and "audit-unclean" fallbacks and clears previous_frame_native for a
// guest frame, as the alternation needs.
PostFinishFrameMode DecidePostFinishFrame(bool native, bool audit, bool dispatch_native);

// One call's plan: counted and, for the first two, logged; a failure counts
// rejected (and a "plan" fallback in native mode), clears
// previous_frame_native and returns none.
std::optional<PostFinishPlan> PlanGuestPathPost(const GuestReader& reader, std::uint32_t owner, bool native);

// The tone an audited guest frame used: per planned pass that reads the
// tone, each observed value fills a component still missing (NaN); all
// three filled replace the live tone.
struct PostObservedTone {
  std::array<float, 3> values{};
};
bool CapturePostLiveTone(const PostFinishPlan& plan, const std::vector<PostObservedTone>& observed);

}  // namespace qel::native
