#pragma once

namespace qel {

// Stops the vibration of every open controller.
void StopControllerRumble();

}  // namespace qel
