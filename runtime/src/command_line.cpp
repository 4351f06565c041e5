#include <spdlog/spdlog.h>

#include "cvar_internal.h"
#include "kuv/cvar.h"
#include "kuv/logging.h"

namespace kuv::cvar {

std::vector<std::string> Init(int argc, char** argv) {
  std::vector<std::string> positional;
  auto logger = GetLogger("core");
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    const std::string_view arg = argv[i];
    if (options_ended || !arg.starts_with("--") || arg.size() == 2) {
      if (!options_ended && arg == "--") {
        options_ended = true;
      } else {
        positional.emplace_back(arg);
      }
      continue;
    }
    const std::string_view body = arg.substr(2);
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    const FlagEntry* info = GetFlagInfo(name);
    if (!info) {
      logger->warn("Unknown option '--{}' on the command line is ignored", name);
      continue;
    }
    std::string value;
    if (equals != std::string_view::npos) {
      value = body.substr(equals + 1);
    } else if (info->type == kTypeBool) {
      value = "true";
    } else if (i + 1 < argc && argv[i + 1] && !std::string_view(argv[i + 1]).starts_with("--")) {
      value = argv[++i];
    } else {
      logger->warn("Option '--{}' on the command line has no value and is ignored", name);
      continue;
    }
    detail::SetFlagFromSource(name, value, detail::Source::kCommandLine, "the command line");
  }
  return positional;
}

}  // namespace kuv::cvar
