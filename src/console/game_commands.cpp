#include "console/game_commands.h"

#include <atomic>

namespace qel::console {
namespace {
std::atomic<MissionProbe> g_probe{nullptr};
}  // namespace

void RegisterGameCommands(Registry&) {}

bool IsMissionRunning(const EngineFrame& frame) {
  const MissionProbe probe = g_probe.load(std::memory_order_relaxed);
  return probe != nullptr && probe(frame);
}

void SetMissionProbeForTest(MissionProbe probe) { g_probe.store(probe); }

}  // namespace qel::console
