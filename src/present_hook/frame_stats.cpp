/*
 * Holds the one shared FrameStats, constructed on first use, thread-safely.
 */
#include "present_hook/frame_stats.h"

namespace qel {

FrameStats& GetFrameStats() {
  static FrameStats stats;
  return stats;
}

}  // namespace qel
