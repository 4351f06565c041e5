#pragma once

// The console's commands and aliases, keyed by lower-cased name in byte
// order. Callers hold the service mutex.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_types.h"

namespace qel::console {

class Registry {
 public:
  // Replaces a command of the same lower-cased name.
  void Add(Command&& command);
  const Command* Find(std::string_view name) const;
  const std::string* FindAlias(std::string_view name) const;
  // False for an empty name or a command's name; a blank text removes.
  bool SetAlias(std::string_view name, std::string_view text);
  std::vector<const Command*> Commands() const;
  const std::map<std::string, std::string>& Aliases() const { return aliases_; }

  struct Expansion {
    std::vector<std::string> commands;
    std::string error;
  };
  // The commands a line runs, aliases replaced, at most 16 levels deep.
  Expansion ExpandLine(std::string_view line) const;
  Completion Complete(std::string_view line, const CvarAccess* cvars) const;

  static constexpr int kAliasDepth = 16;

 private:
  bool Expand(std::string_view text, int depth, Expansion& out) const;

  std::map<std::string, Command> commands_;
  std::map<std::string, std::string> aliases_;
};

}  // namespace qel::console
