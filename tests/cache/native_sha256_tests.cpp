/*
 * Checks the SHA-256 implementation against known digests, in one update, in chunks, and across
 * copies and moves of a partly fed hash. Where the processor has SHA extensions, the tests named
 * for standard vectors run with them switched off and on, and another compares both results
 * directly. That switch is shared state, so each test that changes it holds an ExtensionsRestored.
 * The remaining tests cover calls after Finish and the hexadecimal text.
 */
#include "native_graphics/cache/native_sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::native {
namespace {

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct VectorCase {
  const char* name;
  // Held as a std::string so that its size is known and the million-letter message can be built at
  // run time.
  std::string message;
  const char* digest;
};

// The published FIPS 180 examples.
std::vector<VectorCase> StandardVectors() {
  return {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"one million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

// The portable rounds, then the SHA extensions' where the processor has them.
std::vector<bool> BlockFunctions() {
  // The call both allows the extensions and reports whether the processor has them, so it leaves
  // them allowed.
  const bool present = SetSha256ExtensionsAllowedForTesting(true);
  return present ? std::vector<bool>{false, true} : std::vector<bool>{false};
}

// Switches the extensions back on when the test ends, including an early return or a skip.
struct ExtensionsRestored {
  ~ExtensionsRestored() { SetSha256ExtensionsAllowedForTesting(true); }
};

TEST(NativeSha256, StandardVectorsInOneUpdate) {
  const ExtensionsRestored restore;
  for (const bool extensions : BlockFunctions()) {
    SetSha256ExtensionsAllowedForTesting(extensions);
    for (const VectorCase& test : StandardVectors()) {
      EXPECT_EQ(HexLower(Sha256Digest(BytesOf(test.message))), test.digest) << test.name << " " << extensions;
    }
  }
}

TEST(NativeSha256, TheExtensionsGiveThePortableDigests) {
  const ExtensionsRestored restore;
  if (!SetSha256ExtensionsAllowedForTesting(true)) GTEST_SKIP() << "the processor has no SHA extensions";
  // A fixed seed makes the message the same on each run, so a failing length can be reproduced.
  std::uint32_t seed = 12345;
  std::string message;
  // Lengths run from 0 to 693 in steps of 7. Since 7 and 64 share no factor, the lengths fall at
  // many different offsets within a block. The message only grows, so each one extends the one
  // before.
  for (std::size_t length = 0; length < 700; length += 7) {
    while (message.size() < length) {
      seed = seed * 1103515245u + 12345u;
      message.push_back(static_cast<char>(seed >> 16));
    }
    SetSha256ExtensionsAllowedForTesting(false);
    const NativeDigest portable = Sha256Digest(BytesOf(message));
    SetSha256ExtensionsAllowedForTesting(true);
    EXPECT_EQ(HexLower(Sha256Digest(BytesOf(message))), HexLower(portable)) << length;
  }
}

// Split points on both sides of the 64-byte block and of the padding limit.
TEST(NativeSha256, StandardVectorsInChunks) {
  const ExtensionsRestored restore;
  for (const bool extensions : BlockFunctions()) {
    SetSha256ExtensionsAllowedForTesting(extensions);
    // With 55 bytes in a block there is just room for the padding byte and the 8-byte length, 55 +
    // 1 + 8 = 64; with 56 the padding needs another block. The 56-byte message in chunks of 55
    // arrives as 55 bytes and then 1.
    for (const std::size_t chunk : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
      for (const VectorCase& test : StandardVectors()) {
        Sha256 hash;
        for (std::size_t offset = 0; offset < test.message.size(); offset += chunk) {
          const std::size_t length = std::min(chunk, test.message.size() - offset);
          // The last chunk may be shorter. The empty update with a null pointer after each one
          // must change nothing.
          hash.Update(test.message.data() + offset, length).Update(nullptr, 0);
        }
        // For the empty message the loop above never runs, so Finish alone has to produce the
        // digest.
        NativeDigest digest{};
        hash.Finish(digest);
        EXPECT_EQ(HexLower(digest), test.digest) << test.name << " in chunks of " << chunk << " " << extensions;
      }
    }
  }
}

// A copy taken at any point, continued with the rest, gives the one-pass
// digest, and so does the original: neither disturbs the other.
TEST(NativeSha256, CopiedStateContinuesToTheSameDigest) {
  for (const VectorCase& test : StandardVectors()) {
    const std::size_t size = test.message.size();
    // Covers a copy before any input, inside the first block, on and just past a block boundary,
    // and after the whole message.
    for (const std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{55}, std::size_t{64},
                                    std::size_t{65}, size / 2, size}) {
      // Short messages use only the splits that fit: "abc" runs with 0, 1, 1 and 3.
      if (split > size) continue;
      Sha256 original;
      original.Update(test.message.data(), split);
      Sha256 copy = original.Copy();
      Sha256 copy_of_copy = copy.Copy();
      // The original is driven past the split with other bytes first.
      Sha256 diverted = original.Copy();
      // The extra byte goes to a separate copy. If copies shared their state, it would spoil the
      // digests below.
      diverted.Update("x", 1);
      NativeDigest digests[3]{};
      // The copy finishes before the original and the second copy continue, so finishing one must
      // leave the others usable.
      copy.Update(test.message.data() + split, size - split).Finish(digests[0]);
      original.Update(test.message.data() + split, size - split).Finish(digests[1]);
      copy_of_copy.Update(test.message.data() + split, size - split).Finish(digests[2]);
      for (const NativeDigest& digest : digests) {
        EXPECT_EQ(HexLower(digest), test.digest) << test.name << " copied after " << split << " bytes";
      }
    }
  }
}

TEST(NativeSha256, MovedHashKeepsItsState) {
  Sha256 first;
  first.Update(BytesOf("ab"));
  Sha256 second(std::move(first));
  Sha256 third;
  // Covers move assignment onto a hash that already exists, after move construction above. The
  // "ab" fed at the start must arrive here, so that adding "c" gives the digest of "abc".
  third = std::move(second);
  NativeDigest digest{};
  third.Update(BytesOf("c")).Finish(digest);
  EXPECT_EQ(HexLower(digest), StandardVectors()[1].digest);
}

TEST(NativeSha256, MisuseIsALogicError) {
  Sha256 hash;
  NativeDigest digest{};
  // This first Finish is legal and gives the digest of the empty message. The three attempts below
  // reuse the finished hash, and each must throw its own message.
  hash.Finish(digest);
  EXPECT_EQ(HexLower(digest), StandardVectors()[0].digest);
  try {
    hash.Update("x", 1);
    FAIL() << "update after finish";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "SHA-256 used after Finish");
  }
  try {
    hash.Finish(digest);
    FAIL() << "second finish";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "SHA-256 finished twice");
  }
  try {
    (void)hash.Copy();
    FAIL() << "copy after finish";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "SHA-256 used after Finish");
  }
}

TEST(NativeSha256, FinishOverwritesTheWholeOutput) {
  NativeDigest digest;
  // Starts from bytes that are all set, so any byte Finish failed to write would still read ff.
  digest.fill(0xFF);
  Sha256 hash;
  hash.Update(BytesOf("abc"));
  hash.Finish(digest);
  EXPECT_EQ(HexLower(digest), StandardVectors()[1].digest);
}

TEST(NativeSha256, HexLowerText) {
  NativeDigest zeros{};
  EXPECT_EQ(HexLower(zeros), std::string(64, '0'));
  NativeDigest mixed{};
  mixed[0] = 0xAB;
  // A value below 0x10 must keep its leading zero and give "01", not "1".
  mixed[1] = 0x01;
  mixed[31] = 0xF0;
  const std::string text = HexLower(mixed);
  // Two digits for each of the 32 bytes; byte 31 therefore starts at character 62.
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.substr(0, 4), "ab01");
  EXPECT_EQ(text.substr(62), "f0");
}

}  // namespace
}  // namespace qel::native
