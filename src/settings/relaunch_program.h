#pragma once

#include <set>
#include <string>
#include <vector>

namespace qel {

// Starts a new qelvane.exe from the program's base folder, detached and with
// no standard streams, with the options of `arguments` (this run's command
// line, the program first) that a restart carries over, less those in
// `changed_on_screen`. false when it could not; SDL_GetError then says why.
bool RelaunchProgram(const std::vector<std::string>& arguments,
                     const std::set<std::string, std::less<>>& changed_on_screen);

}  // namespace qel
