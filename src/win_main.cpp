#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <exception>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "command_line_win.h"
#include "diagnostics/minidump_writer_win.h"
#include "kuv/logging.h"
#include "kuv/message_box.h"
#include "kuv/ui/sdl_windowed_app_context.h"
#include "program_main.h"
#include "qelvane_app.h"

// Called by the C run-time's wide GUI start-up.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A crashing copy of the program starts this one to write its dump.
  if (const auto helper = qel::diag::RunMinidumpHelper(GetCommandLineW())) return *helper;
  qel::ProgramPlatform platform;
  platform.create_context = [] { return std::make_unique<kuv::ui::SDLWindowedAppContext>(); };
  platform.initialize_com = [] { return static_cast<long>(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); };
  platform.uninitialize_com = [] { CoUninitialize(); };
  platform.app_factory = qel::GetAppFactory();
  // An escaping exception would end in the crash handler with no word to
  // the user; say what happened instead.
  try {
    return qel::RunProgramMain(qel::Utf8CommandLineArguments(GetCommandLineW()), platform);
  } catch (const std::exception& error) {
    kuv::GetLogger("core")->critical("Unexpected error: {}", error.what());
    kuv::FlushLogging();
    kuv::ShowSimpleMessageBox(kuv::kMessageBoxError,
                              std::string("QELVANE stopped because of an unexpected error:\n\n") + error.what());
    return 1;
  }
}
