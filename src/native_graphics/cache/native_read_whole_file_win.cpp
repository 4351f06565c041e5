/*
 * Reads a file into memory through Win32 calls, in pieces small enough for ReadFile. The size is
 * taken once, checked against the caller's limit and used to allocate the buffer; the loop then
 * fills exactly that many bytes. Failures, thrown ones included, come back as nullopt, and
 * FileHandle closes the file on every path.
 */
#include <windows.h>

#include <algorithm>

#include "native_graphics/cache/native_cache_files.h"

namespace qel::native {
namespace {

// ReadFile takes a DWORD per call.
constexpr std::uint64_t kMaxBytesPerRead = 0x40000000;

class FileHandle final {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path,
                                                       std::uint64_t maximum_bytes) noexcept {
  try {
    // Delete sharing lets a writer move a new file over this one while it
    // is read; this handle keeps the old content.
    const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return std::nullopt;
    const auto bytes_total = static_cast<std::uint64_t>(size.QuadPart);
    if (bytes_total > maximum_bytes) return std::nullopt;
    // With a size of 0 the loop is skipped and the empty vector is returned as a success.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(bytes_total));
    for (std::uint64_t done = 0; done < bytes_total;) {
      const auto chunk = static_cast<DWORD>(std::min(bytes_total - done, kMaxBytesPerRead));
      DWORD read = 0;
      // Reading 0 bytes means the file ended before the size taken above; without this test the
      // loop would never finish.
      if (!ReadFile(file.get(), bytes.data() + done, chunk, &read, nullptr) || read == 0) return std::nullopt;
      done += read;
    }
    return bytes;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qel::native
