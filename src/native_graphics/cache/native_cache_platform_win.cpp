#include <windows.h>

#include <string>
#include <vector>

#include "native_graphics/cache/native_cache_platform.h"

namespace qel::native {
namespace {

// Far beyond any path Windows hands out; stops the doubling.
constexpr DWORD kMaxModulePathChars = 1u << 16;

// A rename cannot replace a target that another handle holds open, such as
// a reader's or the handle a concurrent rename onto the same target keeps
// for a moment. Such holds are short, so a few waits ride them out.
constexpr DWORD kMoveRetryDelaysMs[] = {0, 1, 2, 4, 8, 16, 32, 64};

bool IsTransientMoveError(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

}  // namespace

std::uint64_t NativeCacheProcessId() { return GetCurrentProcessId(); }

bool MoveFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target) noexcept {
  for (const DWORD delay_ms : kMoveRetryDelaysMs) {
    if (delay_ms > 0) Sleep(delay_ms);
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    if (!IsTransientMoveError(GetLastError())) return false;
  }
  return false;
}

bool CanCreateProbeFile(const std::filesystem::path& probe) noexcept {
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

std::optional<std::filesystem::path> NativeExecutablePath() {
  for (DWORD capacity = MAX_PATH; capacity <= kMaxModulePathChars; capacity *= 2) {
    std::vector<wchar_t> buffer(capacity);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
    if (length == 0) return std::nullopt;
    // A result that fills the buffer may have been cut short.
    if (length < capacity) return std::filesystem::path(std::wstring(buffer.data(), length));
  }
  return std::nullopt;
}

std::optional<std::filesystem::path::string_type> NativeEnvironmentText(const char* name) {
  std::wstring wide_name;
  for (const char* c = name; *c != '\0'; ++c) wide_name += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::vector<wchar_t> buffer(needed);
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), needed);
  if (length == 0 || length >= needed) return std::nullopt;
  return std::wstring(buffer.data(), length);
}

}  // namespace qel::native
