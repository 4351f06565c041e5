// The frame trace's Windows calls: the exclusive create, the CPU times and
// the thread id.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "native_graphics/hooks/fences/native_frame_trace.h"

namespace qel::native {
namespace {

// Creates the trace file and reads CPU times and the thread id through the Win32 API. The file
// passes through three owners, the Win32 handle, the CRT descriptor and the stdio stream, and a
// failed step closes the last owner reached.
std::uint64_t Hundreds(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::FILE* CreateNewFrameTraceFile(const std::filesystem::path& path, std::string& error) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Read at once, before another API call can replace the error code.
    const DWORD code = GetLastError();
    error = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? "frame trace output already exists"
                                                                      : "cannot create frame trace output";
    return nullptr;
  }
  // Text mode turns a written "\n" into "\r\n".
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_TEXT);
  if (descriptor < 0) {
    CloseHandle(handle);
    error = "cannot create frame trace output";
    return nullptr;
  }
  std::FILE* file = _fdopen(descriptor, "wt");
  if (!file) {
    // The descriptor owns the handle by now, so _close releases both and CloseHandle must not
    // follow.
    _close(descriptor);
    error = "cannot create frame trace output";
  }
  return file;
}

bool QueryFrameTraceCpuTimes(std::uint64_t& process, std::uint64_t& thread) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return false;
  process = Hundreds(kernel) + Hundreds(user);
  // If this query fails, `process` already holds its new value, so a caller must ignore both
  // outputs on false.
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return false;
  thread = Hundreds(kernel) + Hundreds(user);
  return true;
}

std::uint32_t FrameTraceThreadId() { return GetCurrentThreadId(); }

}  // namespace qel::native
