// The bridge's presentation entry points: the window side reaches the
// bridge's presentation frame queue only through these. None takes the
// bridge lock; the queue has its own.

#include <functional>
#include <string>
#include <utility>

#include "input_latency/input_latency.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/presentation/native_presentation_queue.h"

namespace qel::native {

bool AwaitPublishedFrame(std::uint64_t last_sequence, const NativeFrameCopyFunction& copy,
                         NativeFrameAcquireTiming* timing) {
  return BridgeInstance().presentation_queue.CopyNext(last_sequence, copy, timing, latency::LowLatencyActive());
}

bool VisitLatestPublishedFrame(std::uint64_t after_sequence, const NativeFrameCopyFunction& copy) {
  return BridgeInstance().presentation_queue.VisitLatest(after_sequence, copy);
}

void SetFrameQueueActive(bool active) { BridgeInstance().presentation_queue.SetActive(active); }

void SetFrameReadyCallback(std::function<void()> callback) {
  BridgeInstance().presentation_queue.SetFrameReadyCallback(std::move(callback));
}

bool NativeFrameRateUnlocked() {
  return FLAGS_qel_native_unlock_framerate_storage_() && !BridgeInstance().movie_frame.load(std::memory_order_relaxed);
}

}  // namespace qel::native
