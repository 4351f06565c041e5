#pragma once

// Symbolic links as the host makes them. Under Wine the program's own calls
// make none (Wine 8 answers success and makes nothing), and a link made on
// the Linux side looks to the program like the file it names: such links
// are made, and told apart, by the host's own tools.

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#include <optional>
#endif

namespace qel::test {

struct HostLinkResult {
  bool made = false;
  std::string why_not;  // the capability probe's reason when not made
};

#ifdef _WIN32
namespace host_links_detail {

using WineUnixFileName = char*(CDECL*)(LPCWSTR);

inline WineUnixFileName WineUnixName() {
  return reinterpret_cast<WineUnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

inline std::optional<std::wstring> UnixPath(const std::filesystem::path& path) {
  char* name = WineUnixName()(std::filesystem::absolute(path).c_str());
  if (name == nullptr) return std::nullopt;
  const std::string text(name);
  HeapFree(GetProcessHeap(), 0, name);
  return std::wstring(text.begin(), text.end());
}

// Runs a line of the host's shell and answers whether it succeeded; none
// when it did not end within ten seconds. Wine starts Linux programs but
// gives no handle to wait on, so the line leaves its status in a file.
inline std::optional<bool> RunHostShell(const std::wstring& line) {
  static int serial = 0;
  const std::filesystem::path done =
      std::filesystem::temp_directory_path() /
      ("qel-host-shell-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++) + ".done");
  const std::optional<std::wstring> done_name = UnixPath(done);
  if (!done_name) return std::nullopt;
  std::wstring command = L"sh -c \"" + line + L"; echo $? > '" + *done_name + L".part' && mv '" + *done_name +
                         L".part' '" + *done_name + L"'\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return std::nullopt;
  }
  for (int wait = 0; wait < 1000; ++wait) {
    std::ifstream status(done);
    int code = -1;
    if (status >> code) {
      status.close();
      std::error_code ignored;
      std::filesystem::remove(done, ignored);
      return code == 0;
    }
    Sleep(10);
  }
  return std::nullopt;
}

inline std::wstring Quoted(const std::wstring& text) { return L"'" + text + L"'"; }

}  // namespace host_links_detail

// `target` as the link holds it: relative to the link's folder, or absolute.
inline HostLinkResult MakeHostLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  using namespace host_links_detail;
  if (WineUnixName() != nullptr) {
    const std::optional<std::wstring> link_name = UnixPath(link);
    const std::optional<std::wstring> target_name =
        target.is_absolute() ? UnixPath(target) : std::optional<std::wstring>(target.generic_wstring());
    if (!link_name || !target_name) return {false, "Wine gives no Linux name for the paths"};
    const std::optional<bool> made = RunHostShell(L"ln -s -- " + Quoted(*target_name) + L" " + Quoted(*link_name));
    if (!made || !*made) return {false, "the host's shell could not make the link"};
    return {true, {}};
  }
  constexpr DWORD kAllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), kAllowUnprivileged)) {
    return {false, "CreateSymbolicLinkW failed with " + std::to_string(GetLastError()) +
                       " (links need developer mode or the privilege)"};
  }
  return {true, {}};
}

inline bool IsHostLink(const std::filesystem::path& link) {
  using namespace host_links_detail;
  if (WineUnixName() != nullptr) {
    const std::optional<std::wstring> link_name = UnixPath(link);
    return link_name && RunHostShell(L"test -L " + Quoted(*link_name)).value_or(false);
  }
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Wine cannot remove a link whose target is gone: it does not see it.
inline void RemoveHostLink(const std::filesystem::path& link) {
  using namespace host_links_detail;
  if (WineUnixName() != nullptr) {
    if (const std::optional<std::wstring> link_name = UnixPath(link)) RunHostShell(L"rm -f -- " + Quoted(*link_name));
    return;
  }
  std::error_code ignored;
  std::filesystem::remove(link, ignored);
}
#else
inline HostLinkResult MakeHostLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  if (error) return {false, "this file system makes no symbolic links: " + error.message()};
  return {true, {}};
}

inline bool IsHostLink(const std::filesystem::path& link) {
  std::error_code error;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(link, error));
}

inline void RemoveHostLink(const std::filesystem::path& link) {
  std::error_code ignored;
  std::filesystem::remove(link, ignored);
}
#endif

}  // namespace qel::test
