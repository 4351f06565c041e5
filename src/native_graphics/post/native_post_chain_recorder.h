#pragma once

// What the guest's post chain issued, as the post hooks saw it, for the
// finish stage to compare with its plan; and the tally of tone passes the
// native chain held back. Both are per-thread: each lives on the finish
// stage's stack and a thread slot points at it while the guest chain runs
// on that thread, so recordings of two threads never mix and need no lock.

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "native_graphics/post/native_post_binding.h"

namespace qel::native {

inline constexpr float kUnobservedPostValue = std::numeric_limits<float>::quiet_NaN();

// One pass as the guest issued it.
struct ObservedPostPass {
  std::uint32_t target = 0;
  std::uint32_t technique = 0;
  // The parameter setters seen for the pass, in order.
  std::vector<PostBinding> bindings;
  float quad[16]{};
  bool quad_observed = false;
  // The native surface the first native draw after the technique step drew
  // into, and the tone constants bound for it (NaN where not bound).
  std::int32_t native_width = 0;
  std::int32_t native_height = 0;
  bool native_observed = false;
  float live_tone[3] = {kUnobservedPostValue, kUnobservedPostValue, kUnobservedPostValue};
};

struct PostChainRecorder {
  std::uint32_t owner = 0;
  std::set<std::uint32_t> planned_targets;
  std::set<std::uint32_t> planned_techniques;
  std::vector<ObservedPostPass> observed;
  ObservedPostPass current;
  bool awaiting_quad = false;
  bool awaiting_draw = false;
  std::uint64_t error_count = 0;
  std::string first_error;

  // `current` closed by a technique step; the next quad and native draw
  // complete it.
  void Activate(std::uint32_t technique);
  void AddBinding(PostBinding binding) { current.bindings.push_back(std::move(binding)); }
  void RecordError(const std::string& text);
};

// Held "PS_Downsample_Tone" passes of one native chain.
struct NativeToneTally {
  std::uint64_t held = 0;
};

// The calling thread's recorder and tally, null when none is active.
PostChainRecorder* ActivePostRecorder();
NativeToneTally* ActiveToneTally();

// Points the calling thread's slot at a recorder or tally for a scope.
class ActivePostRecorderScope final {
 public:
  explicit ActivePostRecorderScope(PostChainRecorder* recorder);
  ~ActivePostRecorderScope();
  ActivePostRecorderScope(const ActivePostRecorderScope&) = delete;
  ActivePostRecorderScope& operator=(const ActivePostRecorderScope&) = delete;

 private:
  PostChainRecorder* previous_;
};

class ActiveToneTallyScope final {
 public:
  explicit ActiveToneTallyScope(NativeToneTally* tally);
  ~ActiveToneTallyScope();
  ActiveToneTallyScope(const ActiveToneTallyScope&) = delete;
  ActiveToneTallyScope& operator=(const ActiveToneTallyScope&) = delete;

 private:
  NativeToneTally* previous_;
};

// The immediate post pass's part: when the recorder waits for a native
// draw and has observed a pass, the draw's target size and tone values go
// into the last pass and the wait ends. Values are the first floats of
// "g_PostEffect_MiddleGray", "g_PostEffect_LuminanceWhite" and
// "g_PostEffect_ToneMap" (NaN when unbound).
void ObserveNativePostDraw(PostChainRecorder& recorder, std::uint32_t width, std::uint32_t height,
                           const float (&tone)[3]);

// The render-target begin: a planned target becomes the current pass's.
void RecordPostTargetBegin(PostChainRecorder& recorder, std::uint32_t target);

}  // namespace qel::native
