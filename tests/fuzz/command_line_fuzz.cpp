// The command line as bytes: NUL bytes part the arguments, as the system
// hands them to main, and the option parser takes them after the program
// path. Options start at their defaults; every argument that is not an
// option comes back positional, in order.
//
// The Windows build splits its wide command line with CommandLineToArgvW
// (src/command_line_win.cpp), a system call that only runs there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kuv/cvar.h"
#include "program_main.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::fuzz::QuietLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{"qelvane.exe"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(std::move(current));
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  arguments.push_back(std::move(current));

  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  qel::fuzz::ResetOptions();
  const std::vector<std::string> positional = kuv::cvar::Init(static_cast<int>(arguments.size()), argv.data());
  if (positional.size() >= arguments.size()) qel::fuzz::Finding("more positional arguments than arguments");
  qel::PairPositionalArguments({"game_path", "extra"}, positional);
  return 0;
}
