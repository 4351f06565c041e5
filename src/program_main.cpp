/*
 * Runs the program from its arguments to its exit code, with the platform's parts supplied as
 * callbacks. Options and logging are set up first, then the context, COM and the app, which are
 * taken down in reverse order after the message loop. RunProgramMainReportingErrors wraps this and
 * turns an escaping exception into a log entry, an optional dialog and exit code 1.
 */
#include "program_main.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "kuv/ui/windowed_app.h"
#include "kuv/ui/windowed_app_context.h"

namespace qel {

std::map<std::string, std::string> PairPositionalArguments(const std::vector<std::string>& names,
                                                           const std::vector<std::string>& positional) {
  std::map<std::string, std::string> values;
  // The shorter list decides: two names with one argument give one entry. A repeated name keeps
  // its last value.
  const std::size_t n = std::min(names.size(), positional.size());
  for (std::size_t i = 0; i < n; ++i) values[names[i]] = positional[i];
  return values;
}

int RunProgramMain(std::vector<std::string> arguments, const ProgramPlatform& platform) {
  std::vector<char*> argv;
  argv.reserve(arguments.size());
  // The pointers lead into the strings of arguments, which must stay unchanged while argv is in
  // use.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  const std::vector<std::string> positional = kuv::cvar::Init(static_cast<int>(argv.size()), argv.data());
  kuv::cvar::ApplyEnvironment();
  kuv::InitLoggingEarly();

  std::unique_ptr<kuv::ui::WindowedAppContext> context = platform.create_context();
  if (!context || !context->Initialize()) return 1;
  if (platform.initialize_com() < 0) return 1;  // COM stays uninitialised

  std::unique_ptr<kuv::ui::WindowedApp> app = platform.app_factory(*context);
  const std::vector<std::string>& names = app->positional_option_names();
  app->set_positional_option_values(PairPositionalArguments(names, positional));
  for (std::size_t i = names.size(); i < positional.size(); ++i) {
    kuv::GetLogger("core")->warn("Unknown argument '{}' on the command line is ignored", positional[i]);
  }

  // Remains 1 when OnInitialize fails; the teardown below still runs.
  int result = 1;
  if (app->OnInitialize()) {
    result = context->RunMainMessageLoop();
    // The app's own exit code counts only if the loop ended with 0.
    if (result == 0) result = app->ExitCodeAfterLoop();
  }

  // Pending functions run while the app still exists, and the app goes before the context it was
  // created with.
  context->ExecutePendingFunctionsFromUIThread(false);
  app->OnDestroy();
  app.reset();
  context.reset();
  platform.uninitialize_com();
  return result;
}

int RunProgramMainReportingErrors(std::vector<std::string> arguments, const ProgramPlatform& platform) {
  try {
    return RunProgramMain(std::move(arguments), platform);
  } catch (const std::exception& error) {
    kuv::GetLogger("core")->critical("Unexpected error: {}", error.what());
    // Flushed before the dialog, so the log entry does not wait for the user to close it.
    kuv::FlushLogging();
    if (platform.show_fatal_error) {
      platform.show_fatal_error(std::string("QELVANE stopped because of an unexpected error:\n\n") + error.what());
    }
    return 1;
  }
}

}  // namespace qel
