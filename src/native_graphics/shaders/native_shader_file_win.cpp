/*
 * Reads a whole shader file through Win32 calls, checking its size against the limit before
 * allocating the buffer. Failures to open, measure and read throw different texts.
 */
#include <windows.h>

#include <stdexcept>
#include <string>

#include "native_graphics/shaders/native_shader_asset.h"

namespace qel::native {
namespace {

// Closes the handle on every way out, exceptions included; copying is deleted so it is closed
// once.
class FileHandle final {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    // `CreateFileW` reports failure with this value, not with null.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

std::vector<std::uint8_t> ReadShaderFileBytes(const std::filesystem::path& path) {
  // Full sharing: the title's tools or an editor may hold the file open.
  const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
      static_cast<std::uint64_t>(size.QuadPart) > kShaderAssetSizeLimit) {
    throw std::runtime_error("invalid shader file size: " + path.string());
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
  // `ReadFile` may deliver less than was asked: 100 bytes can come as 60 and then 40. An empty
  // file skips the loop.
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read, nullptr) ||
        read == 0) {
      throw std::runtime_error("cannot read " + path.string());
    }
    done += read;
  }
  return bytes;
}

}  // namespace qel::native
