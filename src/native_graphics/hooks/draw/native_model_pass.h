#pragma once

// One published guest model drawn natively in place of the guest's model
// render function, all or nothing: either every draw item of every batch is
// recorded and the guest memory the guest's own draw leaves behind (world
// or bone palette, two stack words, device state, retirement queue) is
// reproduced, or the pass declines before recording or writing anything and
// the guest draws the model. Declines are counted under 17 reasons. The
// guest thread that calls the model render function.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/world/native_model_layout.h"

namespace qel::native {

// A failure after the model was recorded natively: the model counts as
// drawn (the guest must not draw it again), and the caller switches the
// pass off. Every other exception leaves the pass before anything was
// recorded or written.
class NativeModelPassCommittedFailure final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class NativeModelPassReason : std::uint32_t {
  kUnpublished = 0,
  kStale,
  kSkinned,
  kPoseTick,
  kPose,
  kRenderDependent,
  kBone,
  kBuffers,
  kScene,
  kPending,
  kProgram,
  kScissor,
  kEligibility,
  kGeometry,
  kPassState,
  kWorld,
  kPalette,
};
inline constexpr std::size_t kNativeModelPassReasons = 17;
const char* NativeModelPassReasonName(NativeModelPassReason reason);

// r3 the model, r4 its argument word, r1 the guest stack. `poses` with
// `use_supplied_poses` replaces the published pose (same count). True when
// drawn and its guest side effects applied; false after a counted decline.
// Throws std::runtime_error for the guest address and read failures of the
// checks before recording and for a failed flush, and
// NativeModelPassCommittedFailure after recording.
bool RenderNativeModelPass(PPCContext& ctx, std::uint8_t* base, const std::vector<NativePoseMatrix>* poses,
                           bool use_supplied_poses, bool render_dependent);

// The pass's process-wide counters and log lines.
struct NativeModelPassCounters {
  std::uint64_t objects = 0;
  std::uint64_t native = 0;
  std::uint64_t draws = 0;
  std::uint64_t passes = 0;
  std::uint64_t handoffs = 0;
  std::uint64_t replays = 0;
  std::uint64_t fallbacks[kNativeModelPassReasons] = {};
  std::uint64_t eligibility[8] = {};
  std::uint64_t instances = 0;
};
NativeModelPassCounters& NativeModelPassCountersInstance();

struct NativeModelPassLog {
  // Counts one decline of `model`; logs it at counts 1 to 4 and powers of
  // two, then the statistics.
  static void CountFallback(std::uint32_t model, NativeModelPassReason reason);
  // Logs a decline's text once, for at most 32 texts.
  static void LogDeclined(const std::string& message);
  // "Native model pass: objects=…" for objects 1 to 4 and every 1000th.
  static void LogStatistics();
};

// For tests: counters, declined texts and the instance counter cleared.
void ResetNativeModelPassForTest();

}  // namespace qel::native
