/*
 * Times chosen scenes on the GPU with one timer kept in the scene state. The begin step makes the
 * timer if it is missing, logs finished spans and may open a new one for its owner; the end step
 * acts only for that same owner. After a failure the timer is gone, and the next begin tries to
 * make another.
 */
#include "native_graphics/hooks/frame/scene_gpu_span.h"

#include <exception>

#include "native_graphics/hooks/frame/scene_log.h"

namespace qel::native {
namespace {

void LogCollected(const NativeGpuSpanResult& span) {
  if (span.ordered && span.ticks_per_second != 0 && span.begin_ticks <= span.end_ticks && span.has_middle) {
    const double frequency = static_cast<double>(span.ticks_per_second);
    // At 1,000,000 ticks per second, begin 5000, middle 13000 and end 15000 give scene 8 ms, post
    // 2 ms and total 10 ms.
    const double total_ms = 1000.0 * static_cast<double>(span.end_ticks - span.begin_ticks) / frequency;
    const double scene_ms = 1000.0 * static_cast<double>(span.middle_ticks - span.begin_ticks) / frequency;
    const double post_ms = 1000.0 * static_cast<double>(span.end_ticks - span.middle_ticks) / frequency;
    QEL_SCENE_LOG(kSceneBeginName, spdlog::level::info,
             "Native frame GPU span: scene={}, scene_ms={}, post_ms={}, total_ms={} (includes submission gaps; "
             "excludes presentation)",
             span.frame, scene_ms, post_ms, total_ms);
  } else {
    QEL_SCENE_LOG(kSceneBeginName, spdlog::level::info, "Native scene GPU span unreliable: scene={}", span.frame);
  }
}

// The owner is cleared with the timer, so no span is taken to be open.
void DropTimer(NativeFullSceneState& state) {
  state.gpu_timer.reset();
  state.span_owner = 0;
  state.span_marked = false;
}

}  // namespace

void BeginSceneGpuSpanLocked(NativeFullSceneState& state, const NativeSceneServices& services, std::uint32_t owner,
                             std::uint64_t begins) {
  try {
    if (!state.gpu_timer) {
      if (!services.make_gpu_timer) throw std::runtime_error("no native GPU timer for the scene back end");
      state.gpu_timer = std::make_unique<NativeGpuTimer>(services.make_gpu_timer(services.backend()));
    }
    NativeGpuTimer& timer = *state.gpu_timer;
    // A span left open by an earlier scene is given up before a new one may begin.
    if (timer.Active()) timer.AbandonActiveSpan();
    state.span_owner = 0;
    state.span_marked = false;
    for (NativeGpuSpanResult span = timer.Collect(false); span.present; span = timer.Collect(false)) {
      LogCollected(span);
    }
    // `begins` values 0, 60 and 120 open spans numbered 1, 61 and 121. With 8 spans still pending
    // the turn is skipped.
    if (begins % kSceneGpuSpanEvery == 0 && timer.PendingCount() < kSceneGpuSpanCapacity) {
      timer.BeginSpan(begins + 1);
      state.span_owner = owner;
    }
  } catch (const std::exception& error) {
    DropTimer(state);
    QEL_SCENE_LOG(kSceneBeginName, spdlog::level::err, "Native scene GPU timing: {}", error.what());
  }
}

void EndSceneGpuSpanLocked(NativeFullSceneState& state, std::uint32_t owner, std::uint32_t resolve_mode) {
  if (!state.gpu_timer || state.span_owner != owner) return;
  try {
    // Only mode 1 keeps the span open past the scene; any other mode discards it.
    if (resolve_mode == 1) {
      state.gpu_timer->MarkMiddle();
      state.span_marked = true;
    } else {
      state.gpu_timer->AbandonActiveSpan();
      state.span_owner = 0;
    }
  } catch (const std::exception& error) {
    DropTimer(state);
    QEL_SCENE_LOG(kSceneEndName, spdlog::level::err, "Native scene GPU timing end: {}", error.what());
  }
}

}  // namespace qel::native
