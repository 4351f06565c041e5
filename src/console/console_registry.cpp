/*
 * Stores commands and aliases in two maps under lower-cased names, expands typed lines through the
 * aliases and completes partial ones. Lookups lower the name first, so case does not matter. A
 * command wins over an alias of the same name, and expansion repeats on each alias's text until
 * only non-alias commands remain. Completion draws on both maps and, when given, on the cvars.
 */
#include "console/console_registry.h"

#include <algorithm>

#include "console/console_parsing.h"

namespace qel::console {

void Registry::Add(Command&& command) {
  std::string key = LowerAscii(command.name);
  commands_.insert_or_assign(std::move(key), std::move(command));
}

const Command* Registry::Find(std::string_view name) const {
  const auto found = commands_.find(LowerAscii(name));
  return found == commands_.end() ? nullptr : &found->second;
}

const std::string* Registry::FindAlias(std::string_view name) const {
  const auto found = aliases_.find(LowerAscii(name));
  return found == aliases_.end() ? nullptr : &found->second;
}

bool Registry::SetAlias(std::string_view name, std::string_view text) {
  std::string key = LowerAscii(name);
  // An alias cannot hide an existing command. If a command is added later under an alias's name,
  // Expand finds the command first and the alias lies idle.
  if (key.empty() || commands_.contains(key)) return false;
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) {
    aliases_.erase(key);
  } else {
    aliases_.insert_or_assign(std::move(key), std::string(trimmed));
  }
  return true;
}

std::vector<const Command*> Registry::Commands() const {
  std::vector<const Command*> list;
  list.reserve(commands_.size());
  // The pointers refer to map nodes, which stay in place when other commands are added; replacing
  // a command changes the object behind its pointer.
  for (const auto& [key, command] : commands_) list.push_back(&command);
  return list;
}

Registry::Expansion Registry::ExpandLine(std::string_view line) const {
  Expansion out;
  Expand(line, 0, out);
  return out;
}

// Works depth first, so the commands of an alias land in `out` where the alias stood. On failure,
// commands gathered before the error remain in `out`, so callers must look at the error.
bool Registry::Expand(std::string_view text, int depth, Expansion& out) const {
  for (std::string& command : SplitCommands(text)) {
    const std::vector<std::string> words = SplitWords(command);
    const std::string* alias = words.empty() || Find(words.front()) != nullptr ? nullptr : FindAlias(words.front());
    if (alias == nullptr) {
      out.commands.push_back(std::move(command));
      continue;
    }
    // The typed line has depth 0, so sixteen nested replacements pass and the seventeenth fails.
    // This is what ends an alias that names itself.
    if (depth >= kAliasDepth) {
      out.error = "alias '" + words.front() + "' nests too deep (a loop?)";
      return false;
    }
    std::string expanded = *alias;
    // The arguments are taken from the raw command, not from the split words, so their quotes
    // survive. They follow the alias's last command: alias "x; y" called with 1 gives "x; y 1".
    if (const std::size_t gap = command.find_first_of(" \t"); gap != std::string::npos) {
      const std::string_view rest = TrimSpace(std::string_view(command).substr(gap + 1));
      expanded += ' ';
      expanded += rest;
    }
    if (!Expand(expanded, depth + 1, out)) return false;
  }
  return true;
}

Completion Registry::Complete(std::string_view line, const CvarAccess* cvars) const {
  std::size_t segment_start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) segment_start = i + 1;
  }
  const bool new_word = line.empty() || IsSpace(line.back());
  std::vector<std::string> words = SplitWords(line.substr(segment_start));
  Completion result;
  if (!new_word && !words.empty()) {
    result.prefix = std::move(words.back());
    words.pop_back();
  }
  // For "give amm" the prefix has three characters and replacement starts at index 5; after a
  // trailing blank the prefix is empty and it starts at the line's end.
  result.replace_from = line.size() - std::min(line.size(), result.prefix.size());

  std::vector<std::string> candidates;
  if (words.empty()) {
    for (const auto& [key, command] : commands_) candidates.push_back(command.name);
    for (const auto& [key, text] : aliases_) candidates.push_back(key);
    if (cvars != nullptr && cvars->list) {
      for (std::string& name : cvars->list()) candidates.push_back(std::move(name));
    }
  } else if (const Command* command = Find(words.front())) {
    const std::size_t index = words.size() - 1;
    const std::size_t count = command->args.size();
    const ArgSpec* arg = nullptr;
    if (index < count) {
      arg = &command->args[index];
    } else if (count > 0 && static_cast<std::int64_t>(count) < command->max_args) {
      arg = &command->args.back();
    }
    if (arg != nullptr && arg->choices) candidates = arg->choices();
  } else if (words.size() == 1 && cvars != nullptr && cvars->get) {
    if (std::optional<std::string> value = cvars->get(words.front())) candidates.push_back(std::move(*value));
  }

  std::erase_if(candidates, [&](const std::string& c) {
    return c.size() < result.prefix.size() || !EqualsIgnoringCase(c.substr(0, result.prefix.size()), result.prefix);
  });
  // The stable sort keeps commands ahead of aliases and cvars with the same name, so the duplicate
  // removal below keeps the command's spelling.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const std::string& a, const std::string& b) { return LessIgnoringCase(a, b); });
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const std::string& a, const std::string& b) { return EqualsIgnoringCase(a, b); }),
                   candidates.end());
  if (!candidates.empty()) {
    // Starts with the whole first candidate and shortens it against each one, so the common part
    // keeps the first candidate's letter case.
    result.common = candidates.front();
    for (const std::string& c : candidates) {
      std::size_t n = 0;
      while (n < result.common.size() && n < c.size() && EqualsIgnoringCase(result.common.substr(n, 1), c.substr(n, 1))) {
        ++n;
      }
      result.common.resize(n);
    }
  }
  result.candidates = std::move(candidates);
  return result;
}

}  // namespace qel::console
