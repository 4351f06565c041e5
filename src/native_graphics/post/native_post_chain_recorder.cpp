/*
 * Collects what the post chain issues on a thread and hands the thread's recorder or tally to the
 * observers. Setters and targets gather in the open pass, a technique step moves it to the
 * observed list, and the next native draw then completes that last entry. Scope objects install
 * the pointers and put the earlier ones back, so they must end in reverse order on the thread that
 * made them.
 */
#include "native_graphics/post/native_post_chain_recorder.h"

#include <atomic>

#include "kuv/thread/thread_slot.h"

namespace qel::native {
namespace {

kuv::thread::ThreadSlot<PostChainRecorder*>& RecorderSlot() {
  static kuv::thread::ThreadSlot<PostChainRecorder*> slot;
  return slot;
}

kuv::thread::ThreadSlot<NativeToneTally*>& TallySlot() {
  static kuv::thread::ThreadSlot<NativeToneTally*> slot;
  return slot;
}

// Recorders active on any thread: while there are none, the observers skip
// the thread slot's read. A thread's own scope is always visible to it.
std::atomic<int> g_active_recorders{0};

}  // namespace

void PostChainRecorder::Activate(std::uint32_t technique) {
  current.technique = technique;
  observed.push_back(current);
  // A fresh open pass keeps the target and setters of the closed one from leaking into the next.
  current = ObservedPostPass{};
  awaiting_quad = true;
  awaiting_draw = true;
}

void PostChainRecorder::RecordError(const std::string& text) {
  // Only the first error's text is kept; later ones just raise the count.
  if (error_count++ == 0) first_error = text;
}

PostChainRecorder* ActivePostRecorder() {
  if (g_active_recorders.load(std::memory_order_relaxed) == 0) return nullptr;
  PostChainRecorder** slot = RecorderSlot().Find();
  return slot != nullptr ? *slot : nullptr;
}

NativeToneTally* ActiveToneTally() {
  NativeToneTally** slot = TallySlot().Find();
  return slot != nullptr ? *slot : nullptr;
}

ActivePostRecorderScope::ActivePostRecorderScope(PostChainRecorder* recorder)
    : previous_(RecorderSlot().Get()) {
  // The count also rises for a null recorder, so a non-zero count does not promise one and the
  // slot must still be read.
  RecorderSlot().Get() = recorder;
  g_active_recorders.fetch_add(1, std::memory_order_relaxed);
}

ActivePostRecorderScope::~ActivePostRecorderScope() {
  RecorderSlot().Get() = previous_;
  g_active_recorders.fetch_sub(1, std::memory_order_relaxed);
}

ActiveToneTallyScope::ActiveToneTallyScope(NativeToneTally* tally) : previous_(TallySlot().Get()) {
  TallySlot().Get() = tally;
}

ActiveToneTallyScope::~ActiveToneTallyScope() { TallySlot().Get() = previous_; }

void ObserveNativePostDraw(PostChainRecorder& recorder, std::uint32_t width, std::uint32_t height,
                           const float (&tone)[3]) {
  // Only the first draw after a technique step is taken; later draws leave the pass unchanged
  // until the next step.
  if (!recorder.awaiting_draw || recorder.observed.empty()) return;
  ObservedPostPass& pass = recorder.observed.back();
  pass.native_width = static_cast<std::int32_t>(width);
  pass.native_height = static_cast<std::int32_t>(height);
  pass.native_observed = true;
  for (int i = 0; i < 3; ++i) pass.live_tone[i] = tone[i];
  recorder.awaiting_draw = false;
}

void RecordPostTargetBegin(PostChainRecorder& recorder, std::uint32_t target) {
  // An unplanned target leaves the earlier value in place, and of several planned ones the last
  // wins.
  if (recorder.planned_targets.contains(target)) recorder.current.target = target;
}

}  // namespace qel::native
