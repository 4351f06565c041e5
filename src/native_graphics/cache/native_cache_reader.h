#pragma once

// Parsing cache files: a bounds-checked little-endian cursor and the one
// exception every cache reader raises for a file it cannot use. Callers
// catch the exception and treat the file as absent.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel::native {

class NativeCacheFormatError : public std::runtime_error {
 public:
  explicit NativeCacheFormatError(const char* message) : std::runtime_error(message) {}
};

// Does not own the bytes it covers.
class NativeCacheReader final {
 public:
  NativeCacheReader(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}
  explicit NativeCacheReader(std::span<const std::uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

  std::uint32_t ReadU32();
  std::uint64_t ReadU64();
  // Copies exactly output.size() bytes.
  void ReadBytes(std::span<std::uint8_t> output);
  // A u64 length, then that many bytes; the length may not exceed `maximum`.
  std::vector<std::uint8_t> ReadBlob(std::uint64_t maximum);
  std::string ReadString(std::uint64_t maximum);

  std::uint64_t Remaining() const { return size_ - position_; }
  std::uint64_t Position() const { return position_; }

 private:
  const std::uint8_t* Take(std::uint64_t count);
  std::uint64_t ReadLittleEndian(unsigned byte_count);
  std::uint64_t ReadBlobLength(std::uint64_t maximum);

  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

}  // namespace qel::native
