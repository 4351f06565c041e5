// The cache-file primitives over any bytes. The first byte n and the next n
// bytes (at most 32) are a program of cursor reads; the rest is the file.
// The cursor hands out exactly the file's bytes, never more than it holds,
// and refuses with NativeCacheFormatError; the bounded whole-file read gives
// the file when it is within the bound and nothing when it is not.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "native_graphics/cache/native_cache_files.h"
#include "native_graphics/cache/native_cache_reader.h"

namespace {

using qel::native::NativeCacheFormatError;
using qel::native::NativeCacheReader;

constexpr std::array<std::uint64_t, 8> kMaxima = {
    0, 1, 7, 64, 4096, 1u << 20, std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint64_t>::max()};

bool SameBytes(std::span<const std::uint8_t> file, std::uint64_t at, const std::uint8_t* bytes, std::uint64_t n) {
  return at <= file.size() && file.size() - at >= n && (n == 0 || std::memcmp(file.data() + at, bytes, n) == 0);
}

// One read of the program; false once the cursor refused.
bool Step(NativeCacheReader& reader, std::span<const std::uint8_t> file, std::uint8_t op) {
  const std::uint64_t before = reader.Position();
  const std::uint64_t maximum = kMaxima[(op >> 3) & 7];
  try {
    switch (op & 7) {
      case 0:
      case 5:
        reader.ReadU32();
        break;
      case 1:
      case 6:
        reader.ReadU64();
        break;
      case 2: {
        std::vector<std::uint8_t> out(op >> 3);
        reader.ReadBytes(out);
        if (!SameBytes(file, before, out.data(), out.size())) qel::fuzz::Finding("ReadBytes copied other bytes");
        break;
      }
      case 3: {
        const std::vector<std::uint8_t> blob = reader.ReadBlob(maximum);
        if (blob.size() > maximum || !SameBytes(file, before + 8, blob.data(), blob.size())) {
          qel::fuzz::Finding("ReadBlob gave bytes the file does not hold there");
        }
        break;
      }
      default: {
        const std::string text = reader.ReadString(maximum);
        if (text.size() > maximum ||
            !SameBytes(file, before + 8, reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
          qel::fuzz::Finding("ReadString gave bytes the file does not hold there");
        }
        break;
      }
    }
  } catch (const NativeCacheFormatError&) {
    return false;
  }
  if (reader.Position() < before || reader.Position() > file.size() ||
      reader.Position() + reader.Remaining() != file.size()) {
    qel::fuzz::Finding("the cursor left the file");
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t program_size = std::min<std::size_t>({data[0], 32, size - 1});
  const std::span<const std::uint8_t> program(data + 1, program_size);
  const std::span<const std::uint8_t> file(data + 1 + program_size, size - 1 - program_size);

  NativeCacheReader reader(file);
  for (const std::uint8_t op : program) {
    if (!Step(reader, file, op)) break;
  }

  const std::filesystem::path path = qel::fuzz::Scratch().path() / "cache.bin";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  const std::uint64_t bound = program.empty() ? file.size() : std::uint64_t{program[0]} * 16;
  const auto read = qel::native::ReadWholeFile(path, bound);
  if (read.has_value() != (file.size() <= bound)) qel::fuzz::Finding("the bounded read took the wrong side");
  if (read && !std::equal(read->begin(), read->end(), file.begin(), file.end())) {
    qel::fuzz::Finding("the bounded read gave other bytes");
  }
  return 0;
}
