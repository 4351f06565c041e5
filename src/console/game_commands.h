#pragma once

// Where the game commands meet the console: their table registers into the
// registry after the built-ins, and the pump asks whether a mission runs.
// Until the game commands exist both are stand-ins: no commands, and no
// mission (a test may put its own probe in place).

#include "console/console_registry.h"
#include "console/console_types.h"

namespace qel::console {

// Service mutex held.
void RegisterGameCommands(Registry& registry);

// A mission is running and the player object is present. Engine thread.
bool IsMissionRunning(const EngineFrame& frame);
using MissionProbe = bool (*)(const EngineFrame& frame);
// Null restores the stand-in.
void SetMissionProbeForTest(MissionProbe probe);

}  // namespace qel::console
