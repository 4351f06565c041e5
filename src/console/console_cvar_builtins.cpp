/*
 * Implements the console commands that read and change cvars and aliases, and registers them with
 * the service's registry. The cvar handlers reach values through the `CvarAccess` table of
 * `Service::Cvars()`, while name lists and resets go directly to `kuv::cvar`. The alias handlers
 * work on the service's registry instead and hold its mutex while they run. A handler reports
 * through the `Invocation` it is given, and one that takes a required argument reads
 * `args.front()` without a check, so the argument must be present before the handler is called.
 */
#include <algorithm>
#include <string>

#include "console/console_parsing.h"
#include "console/console_service.h"
#include "kuv/cvar.h"

namespace qel::console {

namespace {

ArgSpec TextArg(std::string name, bool optional, bool cvar_names) {
  ArgSpec arg;
  arg.name = std::move(name);
  arg.optional = optional;
  // A function rather than a fixed list, so the cvar names are fetched when the choices are asked
  // for, not when the command is registered.
  if (cvar_names) arg.choices = [] { return kuv::cvar::ListFlags(); };
  return arg;
}

Command CvarCommand(std::string name, std::string usage, std::string description, std::vector<ArgSpec> args,
                    std::int64_t max_args, std::function<void(Invocation&)> handler) {
  Command command;
  command.name = std::move(name);
  command.usage = std::move(usage);
  command.description = std::move(description);
  command.args = std::move(args);
  command.max_args = max_args;
  command.handler = std::move(handler);
  return command;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

void Set(Invocation& call) {
  const CvarAccess& cvars = Service::Cvars();
  const std::string& word = call.args.front();
  // Looking the name up first separates an unknown cvar from a known one that refuses the value;
  // the two get different errors.
  if (!cvars.get(word)) {
    call.Error("set: no cvar '" + word + "'");
    return;
  }
  const std::string value = call.Rest(1);
  if (!cvars.set(word, value)) {
    call.Error("set: " + word + " rejected '" + value + "'");
    return;
  }
  // The value is read back instead of echoing the typed text, so the user sees what the cvar now
  // holds.
  call.Ok(word + " = " + Quoted(cvars.get(word).value_or(std::string())));
}

void Get(Invocation& call) {
  const CvarAccess& cvars = Service::Cvars();
  const std::string& word = call.args.front();
  if (const std::optional<std::string> value = cvars.get(word)) {
    call.Print(word + " = " + Quoted(*value) + "  // " + cvars.describe(word));
    return;
  }
  call.Error("get: no cvar '" + word + "'");
}

void Reset(Invocation& call) {
  const CvarAccess& cvars = Service::Cvars();
  const std::string& word = call.args.front();
  if (!cvars.get(word)) {
    call.Error("reset: no cvar '" + word + "'");
    return;
  }
  // The lookup above is what reports an unknown name; the new value is then read back for the
  // reply, as in `Set`.
  kuv::cvar::ResetToDefault(word);
  call.Ok(word + " = " + Quoted(cvars.get(word).value_or(std::string())) + " (default)");
}

void CvarList(Invocation& call) {
  const CvarAccess& cvars = Service::Cvars();
  std::vector<std::string> names = kuv::cvar::ListFlags();
  std::sort(names.begin(), names.end());
  // Filter and names are both lowered before the search, so "VSY" finds "vsync". Without an
  // argument the filter is empty and no name is skipped by it.
  const std::string filter = call.args.empty() ? std::string() : LowerAscii(call.args.front());
  std::size_t count = 0;
  for (const std::string& name : names) {
    if (!filter.empty() && LowerAscii(name).find(filter) == std::string::npos) continue;
    const std::optional<std::string> value = cvars.get(name);
    // A listed name whose value cannot be read is left out of the output and of the count.
    if (!value) continue;
    call.Print("  " + name + " = " + Quoted(*value));
    ++count;
  }
  call.Print(std::to_string(count) + " cvars");
}

void Alias(Service& service, Invocation& call) {
  // Held to the end of the handler, because the loop over `Aliases()` and the pointer from
  // `FindAlias` both look into the registry itself.
  std::lock_guard lock(service.mutex());
  Registry& registry = service.registry();
  if (call.args.empty()) {
    if (registry.Aliases().empty()) {
      call.Print("no aliases");
      return;
    }
    for (const auto& [name, text] : registry.Aliases()) call.Print("  " + name + " = " + Quoted(text));
    return;
  }
  const std::string& word = call.args.front();
  // The argument count picks the action: none lists, one shows, and two or more define.
  if (call.args.size() == 1) {
    if (const std::string* text = registry.FindAlias(word)) {
      call.Print(word + " = " + Quoted(*text));
    } else {
      call.Error("alias: no alias '" + word + "'");
    }
    return;
  }
  const std::string text = call.Rest(1);
  if (!registry.SetAlias(word, text)) {
    call.Error("alias: '" + word + "' is a command");
    return;
  }
  call.Ok("alias " + word + " = " + Quoted(text));
}

void Unalias(Service& service, Invocation& call) {
  std::lock_guard lock(service.mutex());
  const std::string& word = call.args.front();
  if (service.registry().FindAlias(word) == nullptr) {
    call.Error("unalias: no alias '" + word + "'");
    return;
  }
  // An empty text is how the registry is told to remove an alias. The check above has already
  // reported a name that does not exist.
  service.registry().SetAlias(word, "");
  call.Ok("removed alias " + word);
}

}  // namespace

void Service::RegisterCvarBuiltins() {
  Service& self = *this;
  // The high argument limit lets the value run over many words; `alias` has the same limit for its
  // command line.
  registry_.Add(CvarCommand("set", "set <cvar> <value...>", "Set a cvar (same as 'name value')",
                            {TextArg("cvar", false, true), TextArg("value", false, false)}, 4096, &Set));
  registry_.Add(CvarCommand("get", "get <cvar>", "Print a cvar (same as 'name')", {TextArg("cvar", false, true)}, -1,
                            &Get));
  registry_.Add(CvarCommand("reset", "reset <cvar>", "Reset a cvar to its default", {TextArg("cvar", false, true)},
                            -1, &Reset));
  registry_.Add(CvarCommand("cvarlist", "cvarlist [filter]", "List cvars whose name contains the filter",
                            {TextArg("filter", true, false)}, -1, &CvarList));
  registry_.Add(CvarCommand("alias", "alias [name] [command line...]",
                            "List aliases, show one, or define one (\"alias go \\\"spawn ant 50; wait 5s; killall\\\"\")",
                            {TextArg("name", true, false), TextArg("text", true, false)}, 4096,
                            [&self](Invocation& call) { Alias(self, call); }));
  // The alias commands need the service for its mutex and registry, so their lambdas capture it by
  // reference. They are stored in that same service's registry.
  registry_.Add(CvarCommand("unalias", "unalias <name>", "Remove an alias", {TextArg("name", false, false)}, -1,
                            [&self](Invocation& call) { Unalias(self, call); }));
}

}  // namespace qel::console
