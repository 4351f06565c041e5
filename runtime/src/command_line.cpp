#include <spdlog/spdlog.h>

#include "cvar_internal.h"
#include "kuv/cvar.h"
#include "kuv/logging.h"

namespace kuv::cvar {

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool options_ended = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view arg = arguments[i];
    if (options_ended || !arg.starts_with("--") || arg.size() == 2) {
      if (!options_ended && arg == "--") {
        options_ended = true;
      } else {
        line.positional.emplace_back(arg);
      }
      continue;
    }
    const std::string_view body = arg.substr(2);
    const std::size_t equals = body.find('=');
    CommandLineOption option;
    option.name = body.substr(0, equals);
    option.first = i;
    const FlagEntry* info = GetFlagInfo(option.name);
    if (!info) {
      option.kind = CommandLineOption::Kind::kUnknown;
    } else if (equals != std::string_view::npos) {
      option.value = body.substr(equals + 1);
    } else if (info->type == kTypeBool) {
      option.value = "true";
    } else if (i + 1 < arguments.size() && !std::string_view(arguments[i + 1]).starts_with("--")) {
      option.value = arguments[++i];
      option.count = 2;
    } else {
      option.kind = CommandLineOption::Kind::kNoValue;
    }
    line.options.push_back(std::move(option));
  }
  return line;
}

std::vector<std::string> Init(int argc, char** argv) {
  std::vector<std::string> arguments{argc > 0 && argv[0] ? argv[0] : ""};
  for (int i = 1; i < argc; ++i) {
    if (argv[i]) arguments.emplace_back(argv[i]);
  }
  CommandLine line = ParseCommandLine(arguments);
  auto logger = GetLogger("core");
  for (const CommandLineOption& option : line.options) {
    switch (option.kind) {
      case CommandLineOption::Kind::kUnknown:
        logger->warn("Unknown option '--{}' on the command line is ignored", option.name);
        break;
      case CommandLineOption::Kind::kNoValue:
        logger->warn("Option '--{}' on the command line has no value and is ignored", option.name);
        break;
      case CommandLineOption::Kind::kValue:
        detail::SetFlagFromSource(option.name, option.value, detail::Source::kCommandLine, "the command line");
        break;
    }
  }
  return std::move(line.positional);
}

}  // namespace kuv::cvar
