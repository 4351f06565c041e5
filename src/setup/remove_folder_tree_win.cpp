/*
 * Deletes a folder tree through the wide Win32 calls, children first, as a folder must be empty
 * before it can go. RemoveFolderTree puts the path into its long form and settles a missing path
 * or a plain file itself; RemoveTree then recurses, carries on past failures and returns the first
 * one.
 */
#include <windows.h>

#include <string>

#include "setup/remove_folder_tree.h"

namespace qel {
namespace {

std::error_code LastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// What has vanished in the meantime counts as removed.
bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// `path` in the "\\?\" form, which no length limit applies to.
std::error_code RemoveTree(const std::wstring& path) {
  std::error_code first;
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      const DWORD attributes = found.dwFileAttributes;
      // Windows refuses to delete a read-only file, so the attribute goes first.
      if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      std::error_code failure;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if (!DeleteFileW(child.c_str()) && !IsMissing(GetLastError())) failure = LastError();
      } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A linked folder: the link goes, its target stays.
        if (!RemoveDirectoryW(child.c_str()) && !IsMissing(GetLastError())) failure = LastError();
      } else {
        failure = RemoveTree(child);
      }
      if (failure && !first) first = failure;
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // After a failure among the children this call fails too, as the folder is not empty; `first`
  // keeps the original cause.
  if (!RemoveDirectoryW(path.c_str()) && !IsMissing(GetLastError()) && !first) first = LastError();
  return first;
}

}  // namespace

std::error_code RemoveFolderTree(const std::filesystem::path& folder) {
  std::error_code error;
  // The long form turns off the system's own treatment of relative paths, ".." and forward
  // slashes, so they are resolved before the prefix is added.
  std::wstring path = std::filesystem::absolute(folder, error).lexically_normal().make_preferred().native();
  if (error) return error;
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  if (path.starts_with(L"\\\\?\\")) {
    // Already in the long form.
  } else if (path.starts_with(L"\\\\")) {
    // "\\server\share\game" becomes "\\?\UNC\server\share\game": substr(2) drops the two leading
    // backslashes.
    path = L"\\\\?\\UNC\\" + path.substr(2);
  } else {
    path = L"\\\\?\\" + path;
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return IsMissing(GetLastError()) ? std::error_code() : LastError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (!DeleteFileW(path.c_str())) return LastError();
    return {};
  }
  return RemoveTree(path);
}

}  // namespace qel
