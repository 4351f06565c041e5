/*
 * Pins the hash of an input layout to a 64-bit FNV-style loop worked by hand, then changes one
 * property of a three-element layout at a time to see whether the hash follows.
 */
#include "native_graphics/materials/native_input_element_hash.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "native_graphics/backend/native_fnv.h"

namespace qel::native {
namespace {

std::vector<NativeBackendInputElement> Layout() {
  return {{"POSITION", 0, 6, 0, 0, 0, 0}, {"TEXCOORD", 1, 16, 0, 12, 0, 0}, {"QELINSTANCE", 0, 2, 1, 0, 1, 1}};
}

TEST(NativeInputElementHashTest, FnvOverNamesAndWholeValues) {
  // An empty layout runs no step, so the start value comes back.
  EXPECT_EQ(HashNativeInputElements({}), 0xCBF29CE484222325ull);

  // One element by hand: the name byte by byte, then each value whole.
  const NativeBackendInputElement one{"AB", 2, 3, 4, 5, 1, 7};
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const std::uint64_t v : std::array<std::uint64_t, 8>{'A', 'B', 2, 3, 4, 5, 1, 7}) {
    // XOR comes before the multiply, and a value such as 2 takes one step, not one per byte.
    h = (h ^ v) * 0x100000001B3ull;
  }
  EXPECT_EQ(HashNativeInputElements({&one, 1}), h);

  std::vector<NativeBackendInputElement> layout = Layout();
  const std::uint64_t base = HashNativeInputElements(layout);
  std::vector<NativeBackendInputElement> wide_class = layout;
  wide_class[0].input_slot_class = 256;  // low 8 bits 0, as element 0's
  EXPECT_EQ(HashNativeInputElements(wide_class), base);
  std::vector<NativeBackendInputElement> reordered = layout;
  // Same elements in another order: the hash must depend on position.
  std::swap(reordered[0], reordered[1]);
  EXPECT_NE(HashNativeInputElements(reordered), base);
  std::vector<NativeBackendInputElement> unnamed = layout;
  // A null name must be accepted and still hash differently from TEXCOORD.
  unnamed[1].semantic_name = nullptr;
  EXPECT_NE(HashNativeInputElements(unnamed), base);
}

}  // namespace
}  // namespace qel::native
