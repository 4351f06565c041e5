#pragma once

// A console service of its own for each test, with its host callbacks
// counted, and a step harness that drives its engine-thread pump at given
// simulation ticks.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/console_service.h"
#include "console/game_commands.h"
#include "console/scripted_input_base.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"

namespace qel::console {

inline std::vector<ScrollbackLine> Lines(Service& service) {
  std::vector<ScrollbackLine> lines;
  service.CopyScrollback(~0ull, lines, Service::kScrollbackLimit);
  return lines;
}

inline std::vector<std::string> Texts(Service& service) {
  std::vector<std::string> texts;
  for (ScrollbackLine& line : Lines(service)) texts.push_back(std::move(line.text));
  return texts;
}

inline bool g_test_mission = false;
inline bool TestMission(const EngineFrame&) { return g_test_mission; }

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulationTickCounter().store(0);
    ScriptedInputBase().store(0);
    g_test_mission = false;
    SetMissionProbeForTest(&TestMission);
    HostCallbacks callbacks;
    callbacks.quit = [this] { ++quits; };
    callbacks.console_state = [this](int v) { requests.push_back(v); };
    service.Initialize(std::move(callbacks));
    service.ClearScrollback();
  }
  void TearDown() override {
    SetMissionProbeForTest(nullptr);
    ClearEngineStepCallbacksForTest();
    SimulationTickCounter().store(0);
    ScriptedInputBase().store(0);
  }

  // One step dispatch at `tick`.
  void StepAt(std::uint64_t tick, std::uint32_t steps = 1) {
    SimulationTickCounter().store(tick);
    service.EngineStepBegin(nullptr, nullptr, steps);
    service.EngineStepEnd();
  }
  // Steps from the current tick on, one tick each, until `last`.
  void StepUntil(std::uint64_t last) {
    for (std::uint64_t t = SimulationTickCounter().load() + 1; t <= last; ++t) StepAt(t);
  }
  void Add(Command command) {
    std::lock_guard lock(service.mutex());
    service.registry().Add(std::move(command));
  }
  std::size_t Count(const std::string& text) {
    std::size_t n = 0;
    for (const std::string& t : Texts(service)) n += t == text ? 1 : 0;
    return n;
  }

  Service service;
  int quits = 0;
  std::vector<int> requests;
};

}  // namespace qel::console
