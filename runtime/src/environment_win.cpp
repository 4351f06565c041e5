/*
 * Reads an environment variable through the wide Windows calls: the name is widened, the value
 * fetched in two steps and narrowed back to UTF-8.
 */
#include <windows.h>

#include <string>

#include "cvar_internal.h"

namespace kuv::cvar::detail {
namespace {

std::wstring Widen(const std::string& text) {
  // The first call only measures. With an explicit length no terminator is counted, so "PATH"
  // gives 4.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr, nullptr);
  return text;
}

}  // namespace

// The wide environment, so that values outside the ANSI code page survive.
std::optional<std::string> GetEnvironmentUtf8(const std::string& variable) {
  const std::wstring name = Widen(variable);
  const DWORD needed = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (needed == 0) {
    // Only a missing variable reads as unset.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string{};
  }
  std::wstring value(needed, L'\0');
  const DWORD written = GetEnvironmentVariableW(name.c_str(), value.data(), needed);
  // The first count includes the terminator, the second does not: "abc" gives 4, then 3, so this
  // drops the trailing null.
  value.resize(written);
  return Narrow(value);
}

}  // namespace kuv::cvar::detail
