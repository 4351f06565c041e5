/*
 * Runs NativeCacheReader over small byte arrays and checks both what it returns and what it
 * refuses. Each row of the table pairs a file image with a callback that performs one read, and
 * names either the text expected back or the message of the NativeCacheFormatError. After a
 * successful read the cursor is checked from both ends, through Remaining and Position.
 */
#include "native_graphics/cache/native_cache_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qel::native {
namespace {

// Builds the 8-byte length that precedes blobs and strings, low byte first: 3 becomes 03 and seven
// zero bytes.
std::vector<std::uint8_t> LittleEndian64(std::uint64_t value) {
  std::vector<std::uint8_t> bytes;
  for (unsigned i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return bytes;
}

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> first, const std::vector<std::uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The two messages separate running out of bytes for a fixed-size read, including the length
// itself, from a length that is complete but not acceptable.
constexpr char kTruncated[] = "cache file is truncated";
constexpr char kOutOfRange[] = "cache blob is out of range";

struct Case {
  const char* name;
  std::vector<std::uint8_t> file;
  // Reads from the cursor and returns what it read, as text for comparison.
  std::function<std::string(NativeCacheReader&)> read;
  std::string expected;  // what `read` returns, or the error text
  // When true, `expected` holds the error text and `remaining_after` is not looked at.
  bool fails = false;
  // The default of 0 means that the read must consume the whole file.
  std::uint64_t remaining_after = 0;
};

std::string AsText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(NativeCacheReader, ReadsAndRefuses) {
  const std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
  // A blob is refused when its length exceeds the caller's maximum, even if the bytes are there (4
  // against 3), and also when it exceeds what the file still holds (5 against 4). The length
  // 2^64-1 guards against wraparound: added to the 8 bytes already read it would come out as 7 and
  // look small.
  const std::vector<Case> cases = {
      {"u32 little-endian",
       {1, 2, 3, 4, 5},
       [](auto& r) { return std::to_string(r.ReadU32()); },
       std::to_string(0x04030201u),
       false,
       1},
      {"u32 short", {1, 2, 3}, [](auto& r) { return std::to_string(r.ReadU32()); }, kTruncated, true},
      {"u64 little-endian", LittleEndian64(0x8877665544332211ull), [](auto& r) { return std::to_string(r.ReadU64()); },
       std::to_string(0x8877665544332211ull)},
      {"u64 short", {1, 2, 3, 4, 5, 6, 7}, [](auto& r) { return std::to_string(r.ReadU64()); }, kTruncated, true},
      {"bytes exact",
       {'d', 'i', 'g'},
       [](auto& r) {
         std::vector<std::uint8_t> out(3);
         r.ReadBytes(out);
         return AsText(out);
       },
       "dig"},
      {"bytes short", std::vector<std::uint8_t>(31),
       [](auto& r) {
         // One byte more than the file holds, so the read must fail instead of filling part of the
         // buffer.
         std::vector<std::uint8_t> out(32);
         r.ReadBytes(out);
         return AsText(out);
       },
       kTruncated, true},
      {"blob of length 0 in exactly 8 bytes", LittleEndian64(0), [](auto& r) { return AsText(r.ReadBlob(16)); }, ""},
      {"blob with 7 bytes for the length", std::vector<std::uint8_t>(7), [](auto& r) { return AsText(r.ReadBlob(16)); },
       kTruncated, true},
      {"blob at its maximum", Concat(LittleEndian64(3), {'a', 'b', 'c', 'z'}),
       [](auto& r) { return AsText(r.ReadBlob(3)); }, "abc", false, 1},
      {"blob one above its maximum", Concat(LittleEndian64(4), {'a', 'b', 'c', 'd'}),
       [](auto& r) { return AsText(r.ReadBlob(3)); }, kOutOfRange, true},
      {"blob longer than the file", Concat(LittleEndian64(5), {'a', 'b', 'c', 'd'}),
       [](auto& r) { return AsText(r.ReadBlob(100)); }, kOutOfRange, true},
      {"blob of length 2^64-1", Concat(LittleEndian64(max64), {'a'}),
       [max64](auto& r) { return AsText(r.ReadBlob(max64)); }, kOutOfRange, true},
      {"string", Concat(LittleEndian64(8), {'P', 'O', 'S', 'I', 'T', 'I', 'O', 'N'}),
       [](auto& r) { return r.ReadString(64); }, "POSITION"},
      {"string of length 2^64-1", LittleEndian64(max64), [](auto& r) { return r.ReadString(64); }, kOutOfRange, true},
  };
  for (const Case& test : cases) {
    // Each case gets a new reader, so its cursor starts at 0 whatever the case before it did.
    NativeCacheReader reader(test.file);
    if (test.fails) {
      try {
        test.read(reader);
        // Reached only if the read returned normally; the failure is recorded and the remaining
        // cases still run.
        ADD_FAILURE() << test.name << ": no error";
      } catch (const NativeCacheFormatError& error) {
        // One side is a std::string, so this compares the characters and not the pointers.
        EXPECT_EQ(error.what(), test.expected) << test.name;
      }
      continue;
    }
    EXPECT_EQ(test.read(reader), test.expected) << test.name;
    EXPECT_EQ(reader.Remaining(), test.remaining_after) << test.name;
    // For the blob at its maximum the file has 8 + 4 = 12 bytes and 1 is left over, so the
    // position must be 11.
    EXPECT_EQ(reader.Position(), test.file.size() - test.remaining_after) << test.name;
  }
}

TEST(NativeCacheReader, FormatErrorIsARuntimeError) {
  const std::vector<std::uint8_t> empty;
  NativeCacheReader reader(empty);
  EXPECT_EQ(reader.Remaining(), 0u);
  // Callers that catch only std::runtime_error must also see format errors.
  EXPECT_THROW(reader.ReadU32(), std::runtime_error);
}

}  // namespace
}  // namespace qel::native
