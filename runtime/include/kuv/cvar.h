#pragma once

// The runtime's option registry. Options are registered from static
// initialisers in any order; the registry itself is created on first use.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kuv::cvar {

// Value-type codes of FlagEntry::type.
enum FlagType : std::uint32_t {
  kTypeBool = 0,
  kTypeInt32 = 1,
  kTypeUint32 = 2,
  kTypeInt64 = 3,
  kTypeUint64 = 4,
  kTypeDouble = 5,
  kTypeString = 6,
  kTypeCommand = 7,
};

// 0: the value is taken at start-up only; 1: the value may change live.
enum class Lifecycle : std::uint32_t {
  kStartup = 0,
  kLive = 1,
};

struct FlagEntry {
  std::string name;
  std::uint32_t type = kTypeBool;
  std::string category;
  std::string description;
  std::function<bool(std::string_view)> parse;
  std::function<std::string()> format;
  std::function<void(std::string_view)> on_change;
  Lifecycle lifecycle = Lifecycle::kLive;
  std::optional<double> min;
  std::optional<double> max;
  std::vector<std::string> allowed;
  std::function<void()> reserved_callable;
  std::string default_value;
  bool debug_only = false;
  std::uint32_t reserved = 0;
};

// Empty result: refused (no name, no parse or format, or the name is taken).
std::optional<std::uint64_t> RegisterFlag(FlagEntry entry);
void UnregisterFlag(std::string_view name) noexcept;

class FlagRegistrar final {
 public:
  FlagRegistrar() = default;
  FlagRegistrar(FlagRegistrar&& other) noexcept;
  FlagRegistrar& operator=(FlagRegistrar&& other) noexcept;
  FlagRegistrar(const FlagRegistrar&) = delete;
  FlagRegistrar& operator=(const FlagRegistrar&) = delete;
  ~FlagRegistrar();

  static FlagRegistrar Register(FlagEntry entry);

  FlagRegistrar&& allowed(std::vector<std::string> values) &&;
  FlagRegistrar&& range(double minimum, double maximum) &&;
  FlagRegistrar&& debug_only() &&;
  FlagRegistrar&& lifecycle(Lifecycle value) &&;

  // Changes the registered entry of `name`; does nothing for an unknown name.
  static void apply_(std::string_view name, const std::function<void(FlagEntry&)>& change);

  const std::string& name() const { return name_; }

 private:
  explicit FlagRegistrar(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// One option of a command line as Init reads it: its name, its value text
// and the arguments it takes (`first`, counted from argv[0], and `count`:
// 1, or 2 for `--name value`).
struct CommandLineOption {
  enum class Kind { kValue, kUnknown, kNoValue };
  Kind kind = Kind::kValue;
  std::string name;
  std::string value;
  std::size_t first = 0;
  std::size_t count = 1;
};
struct CommandLine {
  std::vector<CommandLineOption> options;
  std::vector<std::string> positional;
};

// Command line: `--name=value`, `--name value`, and `--name` alone for a
// bool. Everything after a lone `--`, and every argument that is not an
// option, is positional. argv[0] is the program and is skipped. Whether a
// name is known decides how `--name value` reads, so options must be
// registered first.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);
// Parses and applies the command line; answers the positional arguments.
std::vector<std::string> Init(int argc, char** argv);

// Sets every registered option whose variable `QELVANE_<NAME>` (the name
// upper-cased) is present in the environment.
void ApplyEnvironment();

// A configuration file is a few kilobytes; anything far larger is not one.
inline constexpr std::uintmax_t kMaxConfigBytes = 16u << 20;

// Loads options from a TOML file. A file that does not parse is reported
// and changes nothing; answers false then.
bool LoadConfig(const std::filesystem::path& path);

// Empty text for an unknown name.
std::string GetFlagByName(std::string_view name);

// Refuses (false, value unchanged, one log line) an unknown name, a text
// outside the allowed list or the range, and a text the parser refuses.
bool SetFlagByName(std::string_view name, std::string_view value);

void ResetToDefault(std::string_view name);
bool HasNonDefaultValue(std::string_view name);
// In registration order.
std::vector<std::string> ListFlags();

// The registered entry, valid while the option stays registered; null when
// no option of that name is registered.
const FlagEntry* GetFlagInfo(std::string_view name);

// Every option as `name = value`, grouped under comments by category.
std::string SerializeToTOML();
// `text` as a TOML basic string, quotes included.
std::string QuoteTomlString(std::string_view text);

using ChangeCallback = std::function<void(std::string_view name, std::string_view value)>;
// Called after the option's value changed, on the thread that changed it.
std::uint64_t RegisterChangeCallback(std::string_view name, ChangeCallback callback);
void UnregisterChangeCallback(std::uint64_t id);

// The environment variable that ApplyEnvironment reads for an option.
std::string EnvironmentVariableName(std::string_view flag_name);

}  // namespace kuv::cvar
