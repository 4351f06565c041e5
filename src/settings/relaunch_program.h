#pragma once

namespace qel {

// Starts a new qelvane.exe from the program's base folder, detached and with
// no standard streams. false when it could not; SDL_GetError then says why.
bool RelaunchProgram();

}  // namespace qel
