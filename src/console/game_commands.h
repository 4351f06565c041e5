#pragma once

// Where the game commands meet the console: their table registers into the
// registry after the built-ins, the per-step upkeep (step tasks, god and
// ammunition) runs at every simulation step, and the pump asks whether a
// mission runs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "console/console_registry.h"
#include "console/console_types.h"

namespace qel::console {

class Service;
struct GuestCalls;

// Service mutex held.
void RegisterGameCommands(Registry& registry, Service& service);

// A mission is running and the player object is present. Engine thread.
bool IsMissionRunning(const EngineFrame& frame);
using MissionProbe = bool (*)(const EngineFrame& frame);
// Null restores the reading of the guest's mission object.
void SetMissionProbeForTest(MissionProbe probe);

struct EnemyType {
  const char* name;
  const char* sgo_name;
  const char* description;
  std::int32_t faction;
  const char* class_name;
  float height;
};
inline constexpr std::size_t kEnemyTypeCount = 27;
const EnemyType* FindEnemyType(std::string_view text);
const EnemyType* EnemyTypes();

std::unordered_set<std::uint32_t>& SpawnedObjects();

// Rings 6 apart around (cx, cz), points about 5 apart, each ring from a0.
std::vector<std::pair<float, float>> RingPositions(float cx, float cz, float r, std::int32_t n, float a0);

double ArgNumber(const Invocation& invocation, std::size_t index, double fallback);
std::int64_t ArgWholeNumber(const Invocation& invocation, std::size_t index, std::int64_t fallback);
// The rules of ArgNumber on one text.
double NumberOr(std::string_view text, double fallback);

struct StepTask {
  std::string name;
  // True when finished.
  std::function<bool(GuestCalls&, EngineFrame&)> run;
};
void AddStepTask(StepTask task);
void RunGameStepUpkeep(EngineFrame& frame);
void RefillPlayerAmmo(std::uint8_t* memory, std::uint32_t player);

struct GameSwitches {
  std::atomic<bool> god_enabled{false};
  std::atomic<bool> god_release_pending{false};
  std::atomic<bool> infinite_ammo{false};
};
GameSwitches& Switches();

// Frame figures for 'stats'; one place to read them.
struct FrameFigures {
  double fps = 0, avg_ms = 0, min_ms = 0, max_ms = 0, low1_ms = 0;
  std::uint32_t frames = 0;
};
FrameFigures ReadFrameFigures();

// The switches, the task list and the once-only registration cleared.
void ResetGameCommandsForTest();

}  // namespace qel::console
