/*
 * Builds the argument list for a restarted copy by filtering this run's parsed command line
 * through a fixed list of option names and the set of names changed on screen.
 */
#include "settings/relaunch_arguments.h"

#include <algorithm>
#include <array>

#include "kuv/cvar.h"

namespace qel {
namespace {

constexpr std::array<std::string_view, 10> kCarriedOver = {
    "game_data_root", "qel_game_path",        "user_data_root",           "cache_root",         "update_data_root",
    "metadata_root",  "qel_native_cache_dir", "qel_native_scene_backend", "qel_native_backend", "qel_native_renderer",
};

}  // namespace

bool CarriedOverOnRelaunch(std::string_view option) {
  return std::find(kCarriedOver.begin(), kCarriedOver.end(), option) != kCarriedOver.end();
}

std::vector<std::string> RelaunchArguments(const std::string& executable, const std::vector<std::string>& arguments,
                                           const std::set<std::string, std::less<>>& changed_on_screen) {
  std::vector<std::string> result{executable};
  for (const kuv::cvar::CommandLineOption& option : kuv::cvar::ParseCommandLine(arguments).options) {
    if (option.kind != kuv::cvar::CommandLineOption::Kind::kValue || !CarriedOverOnRelaunch(option.name) ||
        changed_on_screen.contains(option.name)) {
      continue;
    }
    // The parser reports where an option sits as a range of arguments, and the range is copied
    // verbatim. An option with first 3 and count 2 brings over arguments[3] and arguments[4],
    // which keeps a separately written value with its name.
    for (std::size_t i = option.first; i < option.first + option.count; ++i) result.push_back(arguments[i]);
  }
  return result;
}

}  // namespace qel
