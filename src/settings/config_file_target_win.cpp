#include <windows.h>

#include <string>
#include <vector>

#include "settings/config_file_target.h"

namespace qel {
namespace {

class Handle final {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// "\\?\C:\x" and "\\?\UNC\host\x" as the forms every other call takes.
std::wstring WithoutLongPrefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\" + path.substr(7);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

std::wstring FinalPath(HANDLE file) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < buffer.size()) return WithoutLongPrefix(std::wstring(buffer.data(), length));
    buffer.resize(length + 1);
  }
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

// The file system resolves links when a file is opened, also the host's
// links that Wine shows as plain files; the opened file's final path says
// where they led.
ConfigFileTarget ResolveConfigFileTarget(const std::filesystem::path& path) {
  const Handle file(
      CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() != INVALID_HANDLE_VALUE) {
    const std::wstring final_path = FinalPath(file.get());
    std::error_code error;
    const std::filesystem::path given = std::filesystem::absolute(path, error).lexically_normal();
    if (final_path.empty() || error || SamePath(given.native(), final_path)) return {path, {}};
    return {std::filesystem::path(final_path), {}};
  }
  const DWORD open_error = GetLastError();
  if (open_error != ERROR_FILE_NOT_FOUND) return {path, {}};
  // Nothing to open, yet the name may be taken: by a link to nothing, which
  // a new file would replace. Windows shows such a link's own attributes;
  // Wine shows nothing, but will not create a file of that name.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return {path, "it is a link to a file that does not exist"};
  }
  const Handle probe(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                 FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, nullptr));
  if (probe.get() == INVALID_HANDLE_VALUE &&
      (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
    return {path, "it is a link to a file that does not exist"};
  }
  return {path, {}};
}

}  // namespace qel
