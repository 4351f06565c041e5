#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "command_line_win.h"
#include "diagnostics/minidump_writer_win.h"
#include "kuv/logging.h"
#include "kuv/message_box.h"
#include "kuv_hard_exit.h"
#include "kuv/ui/sdl_windowed_app_context.h"
#include "program_main.h"
#include "qelvane_app.h"
#include "wine_d3d12_heaps_win.h"

// Called by the C run-time's wide GUI start-up.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A crashing copy of the program starts this one to write its dump.
  if (const auto helper = qel::diag::RunMinidumpHelper(GetCommandLineW())) return *helper;
  qel::PreferHostDescriptorHeapsUnderWine();
  qel::ProgramPlatform platform;
  platform.create_context = [] { return std::make_unique<kuv::ui::SDLWindowedAppContext>(); };
  platform.initialize_com = [] { return static_cast<long>(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); };
  platform.uninitialize_com = [] { CoUninitialize(); };
  platform.app_factory = qel::GetAppFactory();
  platform.show_fatal_error = [](const std::string& text) { kuv::ShowSimpleMessageBox(kuv::kMessageBoxError, text); };
  const int code = qel::RunProgramMainReportingErrors(qel::Utf8CommandLineArguments(GetCommandLineW()), platform);
  // Everything was torn down in order; the libraries' exit handlers would
  // now run on every thread at once, which the system OpenGL library under
  // Wine does not survive. End as a close does.
  kuv::FlushLogging();
  kuv::HardExitProcess(code);
}
