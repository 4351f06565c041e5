/*
 * Builds a version-and-size text for a module already loaded in the process. ModuleVersionText
 * finds the module and its path, FileVersionText reads the version from the resources of the
 * mapped image, and the size comes from the file on disk. No result is kept between calls.
 */
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "native_graphics/cache/native_module_version.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::size_t kFixedFileInfoBytes = 52;
constexpr DWORD kModuleNameChars = MAX_PATH;

std::uint32_t LoadU32(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

std::string FileVersionText(HMODULE module) {
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16) /* RT_VERSION */);
  if (resource == nullptr) return {};
  const DWORD size = SizeofResource(module, resource);
  HGLOBAL loaded = LoadResource(module, resource);
  if (loaded == nullptr) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(LockResource(loaded));
  if (bytes == nullptr) return {};
  // The fixed block follows a header and a padded key, so its signature is searched for in 4-byte
  // steps. The size test comes first because the unsigned subtraction would wrap for a resource
  // under 52 bytes.
  for (std::size_t offset = 0; size >= kFixedFileInfoBytes && offset <= size - kFixedFileInfoBytes; offset += 4) {
    if (LoadU32(bytes + offset) != kFixedFileInfoSignature) continue;
    // VS_FIXEDFILEINFO: signature, structure version, then the file version.
    const std::uint32_t most = LoadU32(bytes + offset + 8);
    const std::uint32_t least = LoadU32(bytes + offset + 12);
    // Each word holds two 16-bit numbers: 0x000A0000 and 0x4A610001 give "10.0.19041.1".
    return std::to_string(most >> 16) + "." + std::to_string(most & 0xFFFF) + "." + std::to_string(least >> 16) + "." +
           std::to_string(least & 0xFFFF);
  }
  return {};
}

}  // namespace

std::string ModuleVersionText(std::wstring_view module_name) {
  const std::wstring name(module_name);
  HMODULE module = GetModuleHandleW(name.c_str());
  if (module == nullptr) return {};
  wchar_t file_name[kModuleNameChars];
  const DWORD length = GetModuleFileNameW(module, file_name, kModuleNameChars);
  // A length equal to the buffer size means the path was cut short.
  if (length == 0 || length >= kModuleNameChars) return {};
  std::error_code error;
  const std::uintmax_t bytes =
      std::filesystem::file_size(std::filesystem::path(std::wstring(file_name, length)), error);
  return FileVersionText(module) + "|" + std::to_string(error ? 0 : bytes);
}

}  // namespace qel::native
