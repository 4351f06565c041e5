#pragma once

// The command line of the copy that "Restart now" starts. Portable.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The options of this run's command line that a restart carries over: where
// the game, the settings and the caches live, and the road (back end and
// preset). Everything else the new copy takes from the saved settings, as
// a plain start does; one-shot options (the log file, captures, --settings)
// belong to this run alone.
bool CarriedOverOnRelaunch(std::string_view option);

// `arguments` is this run's command line, the program first; `executable`
// takes its place. Keeps the carried-over options as they were written,
// except those in `changed_on_screen` (the settings screen saved the user's
// choice for them). Options must be registered: the parse needs their types.
std::vector<std::string> RelaunchArguments(const std::string& executable, const std::vector<std::string>& arguments,
                                           const std::set<std::string, std::less<>>& changed_on_screen);

}  // namespace qel
