#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kuv::ui {
class WindowedApp;
class WindowedAppContext;
}  // namespace kuv::ui

namespace qel {

using AppFactory = std::function<std::unique_ptr<kuv::ui::WindowedApp>(kuv::ui::WindowedAppContext&)>;

// What the main road needs of the platform; WinMain fills it with SDL and
// COM, tests with fakes.
struct ProgramPlatform {
  std::function<std::unique_ptr<kuv::ui::WindowedAppContext>()> create_context;
  std::function<long()> initialize_com;  // HRESULT: negative is failure
  std::function<void()> uninitialize_com;
  AppFactory app_factory;
  // Shows the text of an error that ended the program (a message box).
  std::function<void(const std::string&)> show_fatal_error;
};

// The i-th declared positional name takes the i-th positional argument;
// surplus names and arguments are dropped.
std::map<std::string, std::string> PairPositionalArguments(const std::vector<std::string>& names,
                                                           const std::vector<std::string>& positional);

// From the UTF-8 arguments (program path first) to the exit code.
int RunProgramMain(std::vector<std::string> arguments, const ProgramPlatform& platform);

// RunProgramMain, with an exception that escapes it logged, shown with
// show_fatal_error and ended with exit code 1 instead of the crash handler.
int RunProgramMainReportingErrors(std::vector<std::string> arguments, const ProgramPlatform& platform);

}  // namespace qel
