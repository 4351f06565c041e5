/*
 * Tests the helpers behind the model pass one at a time, on small inputs made by hand and without
 * a back end. The row tests expand entries into rows and check their order. The constant tests
 * follow an object's values from merging, through the state that runs on from object to object, to
 * the choice of overrides for a pass, the filled world array and the comparison of material keys.
 * The last test covers the search for blend semantics and the big-endian transpose. No state is
 * shared between tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "native_graphics/passes/native_model_draw_rows.h"
#include "native_graphics/passes/native_model_object_constants.h"
#include "native_graphics/world/native_skinning_semantics.h"
#include "passes/native_models_frame_fixture.h"

namespace qel::native {
namespace {

using namespace models_test;

// The item keeps a bare pointer, so the entry has to outlive the item.
NativeFullFrameModelGatherItem Own(const NativeRenderEntry& entry) {
  NativeFullFrameModelGatherItem item;
  item.entry = &entry;
  return item;
}

// Pins the rows of one slot, so a test can place a fixed row wherever it wants by giving a draw
// that slot.
class PinnedSlots final : public NativeModelRowClassifier {
 public:
  explicit PinnedSlots(std::uint32_t slot) : slot_(slot) {}
  bool Pinned(const NativeModelRow& row) const override { return row.slot == slot_; }

 private:
  std::uint32_t slot_;
};

std::vector<std::uint32_t> Slots(const std::vector<NativeModelRow>& rows) {
  std::vector<std::uint32_t> out;
  for (const auto& r : rows) out.push_back(r.slot);
  return out;
}

TEST(NativeModelRowsTest, ExpansionSkipsEmptySlotListsAndRepeatsGiveOnePosition) {
  auto entry = Entry(1, 0, 0, 10);
  entry->models[0].layout = Layout(1, 0, {{3, 1, 3}, {}, {2}});
  const NativeFullFrameModelGatherItem items[] = {Own(*entry), Own(*entry)};
  const auto rows = BuildNativeModelRows(items, false, nullptr);
  // Each item gives 3 + 0 + 1 = 4 rows, and the two items are expanded one after the other, 8 in
  // all.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(Slots(rows), (std::vector<std::uint32_t>{3, 1, 3, 2, 3, 1, 3, 2}));
  // Row 2 is the second 3 in {3, 1, 3}. Its position is that of the first 3 in the list, while its
  // sequence goes on counting.
  EXPECT_EQ(rows[2].slotPosition, 0u);
  EXPECT_EQ(rows[2].sequence, 2u);
  // The empty list gives no row but keeps its number, so slot 2 belongs to draw 2 although it is
  // only the fourth row, sequence 3.
  EXPECT_EQ(rows[3].draw, 2u);
  EXPECT_EQ(rows[3].sequence, 3u);
  EXPECT_EQ(rows[4].item, 1u);
  // The sequence counts within one item and starts again at 0 for the next.
  EXPECT_EQ(rows[4].sequence, 0u);
}

TEST(NativeModelRowsTest, ReorderSortsRunsButNeverAcrossAPinnedRow) {
  auto entry = Entry(1, 0, 0, 10);
  // Draws of one slot each: sort words 9, 5, (pinned 7), 3, 1.
  entry->models[0].layout = Layout(1, 0, {{0}, {0}, {7}, {0}, {0}}, {9, 5, 7, 3, 1});
  const NativeFullFrameModelGatherItem items[] = {Own(*entry)};
  const PinnedSlots pinned(7);
  auto draws = [](const std::vector<NativeModelRow>& rows) {
    std::vector<std::uint32_t> out;
    for (const auto& r : rows) out.push_back(r.draw);
    return out;
  };
  // The pinned row splits the sort words into the runs 9, 5 and 3, 1. Each run is sorted by
  // itself, giving draws 1, 0 and 4, 3 with draw 2 still between them. Without pinning, on the
  // next line, all five sort together as 1, 3, 5, 7, 9.
  EXPECT_EQ(draws(BuildNativeModelRows(items, true, &pinned)), (std::vector<std::uint32_t>{1, 0, 2, 4, 3}));
  EXPECT_EQ(draws(BuildNativeModelRows(items, true, nullptr)), (std::vector<std::uint32_t>{4, 3, 1, 2, 0}));
  EXPECT_EQ(draws(BuildNativeModelRows(items, false, &pinned)), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
}

TEST(NativeModelRowsTest, OrderingIsStableForLongRuns) {
  std::vector<NativeModelRowKey> keys;
  // Three values over 100 keys leave more than thirty equal keys each. A short input might come
  // out in order even from a sort that is not stable.
  for (std::uint32_t i = 0; i < 100; ++i) keys.push_back({i % 3, 0, 0, 0});
  const auto order = OrderNativeModelRows(keys);
  for (std::size_t i = 1; i < order.size(); ++i) {
    const bool same = keys[order[i]].slotPosition == keys[order[i - 1]].slotPosition;
    // Neighbours must either rise in position or, when equal, keep their order of input.
    EXPECT_TRUE(keys[order[i]].slotPosition > keys[order[i - 1]].slotPosition || (same && order[i] > order[i - 1]));
  }
}

NativeRenderObjectConstant Value(const char* name, std::uint8_t first) {
  NativeRenderObjectConstant c;
  c.name = name;
  c.value[0] = first;
  return c;
}
NativeRenderObjectConstantsPtr List(std::vector<NativeRenderObjectConstant> v) {
  return std::make_shared<const NativeRenderObjectConstants>(std::move(v));
}

TEST(NativeModelObjectConstantsTest, ALaterOverrideWinsAndNewNamesKeepTheirOrder) {
  const auto merged = MergedNativeObjectConstants(List({Value("a", 1)}),
                                                  List({Value("b", 2), Value("a", 3), Value("b", 4)}));
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].name, "a");
  // The override replaces "a" in its old place, and "b", set to 2 and then 4, is added once and
  // ends at 4.
  EXPECT_EQ(merged[0].value[0], 3);
  EXPECT_EQ(merged[1].value[0], 4);
  EXPECT_TRUE(MergedNativeObjectConstants(nullptr, nullptr).empty());
}

TEST(NativeModelObjectConstantsTest, TheStateRunsOnInBucketOrderAndEqualValuesShareAList) {
  auto first = Entry(1, 0, 0, 10);
  first->constants = List({Value("colour", 9)});
  auto second = Entry(2, 0, 0, 10);
  second->constants = List({Value("colour", 9)});  // the running value again
  auto third = Entry(3, 0, 0, 10);
  const NativeRenderEntry* gathered[] = {first.get(), second.get(), third.get()};
  const NativeRenderObjectConstant base[] = {Value("colour", 1)};
  const auto built = BuildNativeModelObjectConstants(gathered, base);
  ASSERT_NE(built.map.at(first.get()), nullptr);
  // An object gets the state as it stood before its own overrides, so the first one sees the base
  // value 1 and its 9 shows from the second one on.
  EXPECT_EQ(built.map.at(first.get())->at(0).value[0], 1);  // the base: its overrides reach the next
  EXPECT_EQ(built.map.at(second.get())->at(0).value[0], 9);
  // Compares pointers: the second object sets 9 where 9 already runs, so the state does not change
  // and the third is given the same list.
  EXPECT_EQ(built.map.at(second.get()), built.map.at(third.get()));
  EXPECT_EQ(built.running.at(0).value[0], 9);
  const auto empty = BuildNativeModelObjectConstants(gathered, {});
  // With nothing running yet the object still has an entry in the map, but a null one, so a reader
  // must test the pointer.
  EXPECT_EQ(empty.map.at(first.get()), nullptr);
}

NativeNamedConstant Named(const char* name, std::size_t bytes, std::uint8_t cls = 1, std::uint8_t stage = 0) {
  // The 0xEE filler differs from the values the tests write, so an untouched byte can be told from
  // one that was written or zeroed.
  return {stage, name, std::vector<std::uint8_t>(bytes, 0xEE), cls};
}

TEST(NativeModelObjectConstantsTest, OverridesOfPassConstantsAndTheSlotForm) {
  const std::vector<NativeNamedConstant> pass = {Named("colour", 16), Named("short", 8), Named("other", 32),
                                                 Named("colour", 16, 0)};
  const auto overrides = List({Value("colour", 5), Value("short", 6)});
  const auto chosen = SelectNativeObjectOverrides(pass, overrides);
  // Of the four constants one qualifies: "short" has 8 bytes, "other" has no override, and the
  // second "colour" has register class 0.
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].bytes[0], 5);
  // The whole value is copied, so the filler after the first byte is gone as well.
  EXPECT_EQ(chosen[0].bytes[1], 0);
  const std::uint32_t slots[] = {0, 0};
  // The slots are indices into the pass constants, and a repeated index gives a repeated override.
  EXPECT_EQ(SelectNativeObjectSlotOverrides(pass, slots, overrides).size(), 2u);
  const std::uint32_t past[] = {4};
  // Index 4 is one past the last of four constants and throws even though no override has a
  // matching name. The two calls below show that an empty or null list returns before the index
  // matters.
  EXPECT_THROW(SelectNativeObjectSlotOverrides(pass, past, List({Value("none", 1)})), std::runtime_error);
  EXPECT_TRUE(SelectNativeObjectSlotOverrides(pass, past, List({})).empty());
  EXPECT_TRUE(SelectNativeObjectSlotOverrides(pass, past, nullptr).empty());
}

TEST(NativeModelObjectConstantsTest, WorldArrayFill) {
  struct Case {
    const char* what;
    NativeNamedConstant constant;
    std::size_t words;
    bool filled;
  };
  const Case cases[] = {
      {"48 bytes take 12 words", Named("g_mWorldArray", 48), 12, true},
      {"fewer words zero the rest", Named("g_mWorldArray", 48), 2, true},
      {"13 words do not fit", Named("g_mWorldArray", 48), 13, false},
      {"40 bytes take none", Named("g_mWorldArray", 40), 1, false},
      {"register class 0", Named("g_mWorldArray", 48, 0), 1, false},
      {"stage 1", Named("g_mWorldArray", 48, 1, 1), 1, false},
  };
  std::vector<std::uint32_t> words(13);
  for (std::uint32_t i = 0; i < 13; ++i) words[i] = 0x01020300u + i;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NativeNamedConstant constant = c.constant;
    const std::vector<std::uint8_t> before = constant.bytes;
    EXPECT_EQ(FillNativeWorldArrayConstant(constant, std::span(words).first(c.words)), c.filled);
    if (!c.filled) {
      EXPECT_EQ(constant.bytes, before);
      continue;
    }
    EXPECT_EQ(constant.bytes[0], 0x01);
    EXPECT_EQ(constant.bytes[3], 0x00);
    // The words are written big-endian, so the low byte of the last word sits at 4 * words - 1:
    // with 12 words byte 47 is 11, with 2 words byte 7 is 1 and byte 8 must be zeroed.
    EXPECT_EQ(constant.bytes[4 * c.words - 1], c.words - 1);
    if (c.words < 12) {
      EXPECT_EQ(constant.bytes[4 * c.words], 0);
    }
  }
  std::vector<NativeNamedConstant> list = {Named("g_mWorldArray", 48), Named("g_mWorld", 40),
                                           Named("g_mWorldArray", 40), Named("g_mWorldArray", 48)};
  // Nothing is rolled back on failure, so a caller that gets false holds a list of which a part is
  // filled.
  EXPECT_FALSE(FillNativeWorldArrayConstants(list, std::span(words).first(3)));
  EXPECT_EQ(list[0].bytes[0], 0x01);     // filled before the failure
  EXPECT_EQ(list[3].bytes[0], 0xEE);     // not reached
}

TEST(NativeModelObjectConstantsTest, MaterialKeysIgnorePerFrameBytesOnlyForARegisterClass) {
  for (const std::uint8_t cls : {1, 0}) {
    SCOPED_TRACE(int{cls});
    NativeMaterialKey a;
    a.constants = {Named("g_mView", 64, cls), Named("tint", 16)};
    NativeMaterialKey b = a;
    b.constants[0].bytes[5] = 1;
    // The bytes of the view change from frame to frame and do not count in the key, but for
    // register class 0 they do. The other constant's bytes and the sizes count in both rounds.
    EXPECT_EQ(a == b, cls != 0);
    b = a;
    b.constants[1].bytes[0] = 1;
    EXPECT_FALSE(a == b);
    b = a;
    b.constants[0].bytes.push_back(0);
    EXPECT_FALSE(a == b);
  }
  NativeMaterialKey a, b;
  int context = 0;
  // Any address that is not null will do here, since the key compares the pointer.
  b.context = &context;
  EXPECT_FALSE(a == b);
  // Resets b first, so that the flags alone make the keys differ.
  b = a;
  b.flags = 1;
  EXPECT_FALSE(a == b);
}

TEST(NativeSkinningSemanticsTest, BlendSemanticsWithoutRegardToCaseAndTheTransposedSwap) {
  const NativeBackendInputElement both[] = {{"POSITION"}, {"blendIndices"}, {"BlendWeight"}};
  const NativeBackendInputElement weights[] = {{"BLENDWEIGHT"}, {nullptr}, {"BLENDINDICESX"}};
  EXPECT_TRUE(FindSkinningSemantics(both).blendIndices);
  EXPECT_TRUE(FindSkinningSemantics(both).blendWeights);
  // The null name is passed over, and "BLENDINDICESX" does not match, so the whole name counts and
  // not just its start.
  EXPECT_FALSE(FindSkinningSemantics(weights).blendIndices);
  EXPECT_TRUE(FindSkinningSemantics(weights).blendWeights);
  std::array<std::uint32_t, 16> words{};
  for (std::uint32_t i = 0; i < 16; ++i) words[i] = 0x11223300u + i;
  const auto out = TransposeBigEndianMatrix(words);
  EXPECT_EQ(out[1], 0x04332211u);   // word 4, swapped
  // Element 4 takes word 1, 0x11223301, with its bytes reversed.
  EXPECT_EQ(out[4], 0x01332211u);
  std::array<std::uint8_t, 64> bytes{};
  const float two = 2.0f;
  std::uint32_t bits;
  std::memcpy(&bits, &two, 4);
  // 2.0f has the bits 0x40000000, so the two bytes not written are zero in any case. Word 4 starts
  // at byte 16 and lands in element 1 after the transpose.
  bytes[16] = static_cast<std::uint8_t>(bits >> 24);  // word 4 big-endian
  bytes[17] = static_cast<std::uint8_t>(bits >> 16);
  EXPECT_EQ(TransposeBigEndianMatrix(std::span<const std::uint8_t, 64>(bytes))[1], 2.0f);
}

}  // namespace
}  // namespace qel::native
