// The image's entry point: it runs before the C run-time is initialised, so
// a processor without the build's instruction set extensions is reported
// before any static initialiser could execute one of them.

#include <windows.h>

#include "processor_check.h"

// Nothing in this file may use newer instructions than plain x86-64.
#pragma GCC target("arch=x86-64")

// MinGW-w64's start-up for a GUI program (crt2u.o under -municode): it sets
// up the run-time, runs the static initialisers and TLS callbacks, then calls
// wWinMain and exits with its result. It reads no argument; the loader's one
// is handed on in the same register, as if the loader had called it.
extern "C" int WinMainCRTStartup(void* loader_argument);

extern "C" int ProcessEntry(void* loader_argument) {
  const std::uint16_t missing = qel::QueryMissingProcessorFeatures(qel::HostProcessorQuery());
  if (missing == 0) return WinMainCRTStartup(loader_argument);

  char message[qel::kProcessorMessageCapacity];
  qel::BuildUnsupportedProcessorMessage(missing, message);
  MessageBoxA(nullptr, message, "QELVANE - unsupported CPU", MB_ICONERROR | MB_SETFOREGROUND);
  // No run-time exists to clean up, and DLL detach notifications must not
  // reach the run-time's uninitialised TLS callbacks: end at once.
  TerminateProcess(GetCurrentProcess(), 1);
  ExitProcess(1);
}
