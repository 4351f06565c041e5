// A material's constants and texture records behind the guest's
// descriptors, on synthetic big-endian guest memory.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "bridge/guest_memory_fixture.h"
#include "guest_records_render_registry.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_read_capture.h"
#include "native_graphics/hooks/draw/native_material_constants.h"
#include "native_graphics/hooks/draw/native_material_textures.h"

namespace qel::native::test {
namespace {

// The parts must not overlap. Value block i starts at kValues + 0x100 i, and the texture tests put
// their records at kArea + 0x3000, which is block 16, so a test that uses both has to keep its
// entry numbers below 16. The big block ends at kArea + 0x20000, inside the committed size.
constexpr std::uint32_t kArea = 0x00600000;
constexpr std::uint32_t kAreaSize = 0x30000;
constexpr std::uint32_t kEntries = kArea;            // descriptor entries, 16 bytes each
constexpr std::uint32_t kVectors = kArea + 0x1000;   // owned vectors, 16 bytes each
constexpr std::uint32_t kValues = kArea + 0x2000;    // values, 0x100 bytes each
constexpr std::uint32_t kBigValues = kArea + 0x10000;  // 64 KiB

using Sizes = std::map<std::string, std::uint64_t>;

// The returned function refers to the map and does not copy it, so the map must outlive it and
// later changes to the map are seen. A size of 0 means that the shader does not declare the name.
NativeConstantSizeLookup Lookup(const Sizes& sizes) {
  return [&sizes](const std::string& name) {
    const auto found = sizes.find(name);
    return found == sizes.end() ? 0 : found->second;
  };
}

class MaterialConstantsTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Commit(kArea, kAreaSize, kReadWrite);
  }

  // Entry i: a local parameter's values at kValues + 0x100 i, or a global
  // one's owned vector i with `capacity` registers.
  NativeMaterialParameters::Parameter Local(std::uint32_t i, const std::string& name, std::uint32_t registers) {
    // Only the address of the values goes into guest memory, at +4 of the entry. The register
    // count is kept in the returned Parameter alone.
    poker.U32(kEntries + 16 * i + 4, kValues + 0x100 * i);
    return {name, kEntries + 16 * i, registers, 0};
  }
  // Takes two steps to its values: the entry's first word points to the vector, whose word at +0
  // is the address of the values and whose word at +8 is the capacity. Global(3, name, 4) puts
  // 0x00601030 at 0x00600030, then 0x00602300 at 0x00601030 and 4 at 0x00601038. A zero for
  // `values` selects block i.
  NativeMaterialParameters::Parameter Global(std::uint32_t i, const std::string& name, std::uint32_t capacity,
                                             std::uint32_t values = 0) {
    poker.U32(kEntries + 16 * i, kVectors + 16 * i);
    poker.U32(kVectors + 16 * i, values != 0 ? values : kValues + 0x100 * i);
    poker.U32(kVectors + 16 * i + 8, capacity);
    return {name, kEntries + 16 * i, capacity, 0};
  }
  std::string LayoutError(const NativeMaterialParameters::Groups& groups) {
    // The lookups are made anew on each call, from the size maps as they stand then. An empty
    // result means the layout was accepted.
    return ErrorOf([&] { BuildNativeMaterialConstantLayout(groups, Lookup(vertex), Lookup(variant), Lookup(pixel)); });
  }

  demo::GuestPoker poker{memory.virtual_membase()};
  // Tests poke guest memory after reading it through this cache and expect the next read to give
  // the new words.
  GuestPageCache cache{reader, nullptr};
  Sizes vertex, variant, pixel;
};

TEST_F(MaterialConstantsTest, TheLayoutTakesWhatTheShadersDeclare) {
  NativeMaterialParameters::Groups groups;
  groups.parameters[0] = {Local(0, "g_vUnused", 1), Local(1, "g_vInstanced", 1), Local(2, "g_mView", 4)};
  groups.parameters[1] = {Global(3, "g_mWorld", 4), Global(4, "g_mView", 4), Global(5, "g_mWorldArray", 6),
                          Global(6, "g_vLarger", 4)};
  groups.parameters[2] = {Local(7, "g_vTint", 1)};
  // Lists 0 and 1 take their sizes from the vertex and variant maps, list 2 from the pixel map.
  // g_vLarger is 32 bytes in one and 64 in the other, and its slot gets the larger. g_vUnused is
  // in none of them and gets no slot.
  vertex = {{"g_mView", 64}, {"g_mWorld", 64}, {"g_mWorldArray", 96}, {"g_vLarger", 32}};
  variant = {{"g_vInstanced", 16}, {"g_vLarger", 64}};
  pixel = {{"g_vTint", 16}, {"g_vInstanced", 16}};
  const std::vector<NativeMaterialConstantSlot> slots =
      BuildNativeMaterialConstantLayout(groups, Lookup(vertex), Lookup(variant), Lookup(pixel));
  // Each slot is the list, the index in that list, the size in bytes and two marks. The first mark
  // is set for the global g_mView and the second for the global g_mWorld; a local g_mView gets
  // neither, nor does g_mWorldArray, whose name only begins the same way.
  const std::vector<NativeMaterialConstantSlot> expected = {
      {0, 1, 16, 0, 0}, {0, 2, 64, 0, 0}, {1, 0, 64, 0, 1}, {1, 1, 64, 1, 0},
      {1, 2, 96, 0, 0}, {1, 3, 64, 0, 0}, {2, 0, 16, 0, 0}};
  EXPECT_EQ(slots, expected);
}

TEST_F(MaterialConstantsTest, ALocalWhoseSizeIsNotItsRegistersRefusesTheLayout) {
  NativeMaterialParameters::Groups groups;
  // Two registers of 16 bytes make 32, so a declared size of 48 is refused and, at the end, 32 is
  // accepted.
  groups.parameters[0] = {Local(0, "g_vPair", 2)};
  vertex = {{"g_vPair", 48}};
  EXPECT_EQ(LayoutError(groups), "native scene material parameter extent mismatch: g_vPair");
  vertex = {{"g_vPair", 40}};
  // A register count of 0 does not switch the check off: it describes 0 bytes, and the declared 40
  // differs from that.
  groups.parameters[0][0].register_count = 0;
  groups.parameters[1] = {};
  EXPECT_EQ(LayoutError(groups), "native scene material parameter extent mismatch: g_vPair");
  vertex = {{"g_vPair", 32}};
  groups.parameters[0][0].register_count = 2;
  EXPECT_EQ(LayoutError(groups), "");
}

struct CapacityCase {
  std::uint32_t capacity;
  std::uint32_t size;
  bool passes;
};

TEST_F(MaterialConstantsTest, GlobalCapacitiesBoundTheirValues) {
  // Capacities count registers and sizes count bytes. 4096 registers are exactly 65536 bytes and
  // pass; 4097 is refused even for a 16 byte value. Three registers hold 48 bytes, so 48 passes
  // and 64 does not.
  const CapacityCase cases[] = {{4096, 65536, true}, {4097, 16, false}, {3, 64, false}, {3, 48, true}};
  for (const CapacityCase& c : cases) {
    NativeMaterialParameters::Groups groups;
    // The largest case reads 64 KiB, far more than a 0x100 byte value block, so the values are
    // placed in the big block.
    groups.parameters[1] = {Global(0, "g_mPalette", c.capacity, kBigValues)};
    // The slot is written by hand, so the bound is tested in the readers themselves and not in the
    // layout step. Both marks are 0, so the static scene read does not pass over it as a per-frame
    // view or a kept world.
    const NativeMaterialConstantSlot slot{1, 0, c.size, 0, 0};
    EXPECT_EQ(ErrorOf([&] { ResolveNativeMaterialConstantBytes(cache, groups.parameters, slot); }),
              c.passes ? "" : "native scene material global capacity mismatch: g_mPalette")
        << c.capacity << " " << c.size;
    // The static scene read applies the same bound.
    std::optional<std::vector<NativeMaterialConstantValue>> out;
    // One stored value for the one slot, as a differing count would be refused before the capacity
    // is looked at.
    const std::vector<NativeMaterialConstantValue> current(1);
    EXPECT_EQ(ErrorOf([&] { BuildStaticSceneMaterialConstants(out, cache, groups.parameters, {&slot, 1}, current); }),
              c.passes ? "" : "native scene material global capacity mismatch: g_mPalette");
    EXPECT_EQ(ErrorOf([&] { ReadNativeMaterialConstantSlot(reader, groups.parameters, slot); }),
              c.passes ? "" : "native scene material global capacity mismatch: g_mPalette");
  }
}

TEST_F(MaterialConstantsTest, ValuesKeepTheGuestsByteOrder) {
  NativeMaterialParameters::Groups groups;
  groups.parameters[0] = {Local(0, "g_vColor", 1)};
  // List 3 holds pixel-stage globals, so its value comes back with stage 1 and global 1, where
  // list 0 gives 0 and 0.
  groups.parameters[3] = {Global(1, "g_vLight", 1)};
  poker.F32(kValues, 1.0f);
  poker.F32(kValues + 0x100 + 4, -2.0f);
  const std::vector<NativeMaterialConstantSlot> slots = {{0, 0, 16, 0, 0}, {3, 0, 16, 0, 0}};
  const std::vector<NativeMaterialConstantValue> values = BuildNativeMaterialConstants(cache, groups, slots);
  ASSERT_EQ(values.size(), 2u);
  // 1.0f is 0x3F800000, and its bytes stay in that order, high byte first. The other twelve bytes
  // were never poked and are expected to read as zero.
  EXPECT_EQ(values[0], (NativeMaterialConstantValue{0, "g_vColor", {0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0}));
  EXPECT_EQ(values[1].stage, 1);
  EXPECT_EQ(values[1].global, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(values[1].bytes.begin() + 4, values[1].bytes.begin() + 8),
            (std::vector<std::uint8_t>{0xC0, 0, 0, 0}));
}

TEST_F(MaterialConstantsTest, StaleSlotsAndWrappingDescriptorsAreRefused) {
  NativeMaterialParameters::Groups groups;
  groups.parameters[0] = {Local(0, "g_vColor", 1)};
  const auto error = [&](const NativeMaterialConstantSlot& slot) {
    return ErrorOf([&] { ResolveNativeMaterialConstantBytes(cache, groups.parameters, slot); });
  };
  // Index 1 is one past the only entry, and list 4 is one past the last list, 3. Both must be
  // refused before anything is indexed.
  EXPECT_EQ(error({0, 1, 16, 0, 0}), "native material constant slot is stale");
  EXPECT_EQ(error({4, 0, 16, 0, 0}), "native material constant slot is stale");
  // A local's value address is read at +4 of its entry, and 0xFFFFFFFC + 4 wraps to 0. The sum has
  // to be refused, or the read would go to the bottom of guest memory.
  groups.parameters[0][0].address = 0xFFFFFFFC;
  EXPECT_EQ(error({0, 0, 16, 0, 0}), "guest shader reference overflow");
  EXPECT_EQ(ErrorOf([&] { ReadNativeParameterValueAddress(groups.parameters[0][0], reader, false); }),
            "guest shader reference overflow");
}

TEST_F(MaterialConstantsTest, SlotSourcesResolveDirectAndThroughTheOwnedVector) {
  // Called for what they write to guest memory; the returned parameters are not needed.
  Local(0, "g_vColor", 1);
  Global(1, "g_mWorldArray", 12);
  const NativeConstantValueAddress direct = ResolveNativeConstantSlotSource({kEntries, 3}, cache, false);
  EXPECT_EQ(direct.values, kValues);
  EXPECT_EQ(direct.registers, 3u);
  // The 3 handed in is not used for an indirect source: the count comes from the vector's
  // capacity, 12. The direct source above keeps the 3 it was given.
  const NativeConstantValueAddress indirect = ResolveNativeConstantSlotSource({kEntries + 16, 3}, cache, true);
  EXPECT_EQ(indirect.values, kValues + 0x100);
  EXPECT_EQ(indirect.registers, 12u);
}

// Starts from stored constants that equal guest memory. Each test then changes one side, guest
// words or stored bytes, and looks at what a refresh does.
class StaticSceneConstantsTest : public MaterialConstantsTest {
 protected:
  void SetUp() override {
    MaterialConstantsTest::SetUp();
    groups.parameters[0] = {Local(0, "g_vColor", 1), Local(1, "g_vTint", 1)};
    // g_mWorld has room for 5 registers, 80 bytes, though its slot takes only 48, so that a later
    // test can widen the slot without hitting the capacity bound.
    groups.parameters[1] = {Global(2, "g_mWorld", 5), Global(3, "g_mView", 4)};
    for (std::uint32_t i = 0; i < 0x400; i += 4) poker.F32(kValues + i, 0.5f);
    slots = {{0, 0, 16, 0, 0}, {0, 1, 16, 0, 0}, {1, 0, 48, 0, 1}, {1, 1, 64, 1, 0}};
    // Must come after the pokes and the slots, since it reads the values through them.
    current = BuildNativeMaterialConstants(cache, groups, slots);
  }
  // An empty result means that nothing had to change, so the caller can go on using `current`.
  std::optional<std::vector<NativeMaterialConstantValue>> Refresh() {
    std::optional<std::vector<NativeMaterialConstantValue>> out;
    BuildStaticSceneMaterialConstants(out, cache, groups.parameters, slots, current);
    return out;
  }
  // Writes the float high byte first, as stored constants keep guest order. Index 10 covers bytes
  // 40 to 43; the vector must already be long enough.
  static void SetFloat(std::vector<std::uint8_t>& bytes, std::size_t index, float value) {
    std::uint32_t word;
    std::memcpy(&word, &value, 4);
    for (int b = 0; b < 4; ++b) bytes[4 * index + b] = static_cast<std::uint8_t>(word >> (24 - 8 * b));
  }

  NativeMaterialParameters::Groups groups;
  std::vector<NativeMaterialConstantSlot> slots;
  std::vector<NativeMaterialConstantValue> current;
};

TEST_F(StaticSceneConstantsTest, MatchingConstantsGiveNothingAndTwoDifferencesOneCopy) {
  EXPECT_FALSE(Refresh().has_value());
  // 3.0f is 0x40400000 and 4.0f is 0x40800000, so the first byte of each changed float goes from
  // 0x3F to 0x40. The second one lies 8 bytes into entry 1's values.
  poker.F32(kValues, 3.0f);
  poker.F32(kValues + 0x100 + 8, 4.0f);
  poker.F32(kValues + 0x300, 9.0f);  // the per-frame view is never re-read
  const std::vector<NativeMaterialConstantValue> before = current;
  const auto out = Refresh();
  ASSERT_TRUE(out.has_value());
  // The refresh works on a copy: the stored list keeps its old bytes even though two of its values
  // differed.
  EXPECT_EQ(current, before);
  EXPECT_EQ((*out)[0].bytes[0], 0x40);
  EXPECT_EQ((*out)[1].bytes[8], 0x40);
  EXPECT_EQ((*out)[3], current[3]);
  EXPECT_EQ((*out)[2], current[2]);
}

TEST_F(StaticSceneConstantsTest, AWorldIsKeptUnlessItHoldsANaNInItsFirst64Bytes) {
  poker.F32(kValues + 0x200, 7.0f);
  EXPECT_FALSE(Refresh().has_value()) << "a valid world keeps its stored value";
  // The NaN goes into the stored bytes, not into guest memory. The re-read then picks up the 7.0f
  // poked above, 0x40E00000, whose first byte is 0x40.
  SetFloat(current[2].bytes, 10, std::numeric_limits<float>::quiet_NaN());
  auto out = Refresh();
  ASSERT_TRUE(out.has_value()) << "a NaN in its eleventh float is re-read";
  EXPECT_EQ((*out)[2].bytes[0], 0x40);
  // 80 bytes: a NaN past byte 64 is not looked at.
  groups.parameters[1][0] = Global(2, "g_mWorld", 5);
  slots[2].size = 80;
  // Rebuilt so that the stored length matches the new slot size of 80; otherwise the length alone
  // would force a re-read.
  current = BuildNativeMaterialConstants(cache, groups, slots);
  // Float 17 covers bytes 68 to 71, beyond the 64 that are searched for a NaN.
  SetFloat(current[2].bytes, 17, std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(Refresh().has_value());
  // A stored length other than the slot's is re-read and replaced.
  current[2].bytes.resize(64);
  out = Refresh();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ((*out)[2].bytes.size(), 80u);
}

TEST_F(StaticSceneConstantsTest, LayoutAndSlotFaultsAreRefused) {
  current.pop_back();
  EXPECT_EQ(ErrorOf([&] { Refresh(); }), "native material constants do not match their layout");
  // The full list is put back, or the count mismatch would be reported again and hide the slot
  // fault.
  current = BuildNativeMaterialConstants(cache, groups, slots);
  slots[0].slot_class = 4;
  EXPECT_EQ(ErrorOf([&] { Refresh(); }), "native material constant slot is stale");
  // Points the first slot at g_mView with both marks cleared. The marked slot for the same view is
  // not read at all, so faults in its descriptor would go unnoticed there.
  slots[0] = {1, 1, 64, 0, 0};
  // Three registers hold 48 bytes, too few for the slot's 64. The capacity is then restored, so
  // the next refusal comes from the null value address alone.
  poker.U32(kVectors + 16 * 3 + 8, 3);
  EXPECT_EQ(ErrorOf([&] { Refresh(); }), "native scene material global capacity mismatch: g_mView");
  poker.U32(kVectors + 16 * 3 + 8, 4);
  poker.U32(kVectors + 16 * 3, 0);
  EXPECT_EQ(ErrorOf([&] { Refresh(); }), "invalid guest shader address");
}

TEST_F(MaterialConstantsTest, RandomDescriptorWordsNeverCrash) {
  // A fixed seed, so that a failing round comes up again on the next run.
  std::mt19937 random(53);
  NativeMaterialParameters::Groups groups;
  groups.parameters[0] = {Local(0, "a", 1)};
  groups.parameters[1] = {Global(1, "b", 4)};
  const std::vector<NativeMaterialConstantSlot> slots = {{0, 0, 16, 0, 0}, {1, 0, 64, 0, 1}};
  // The high values wrap to 0 when a record offset is added: 0xFFFFFFFC + 4, 0xFFFFFFE4 + 28 and
  // 0xFFFFFFD8 + 40. The area addresses give words that do lead somewhere, so some rounds get past
  // the first pointer.
  const std::uint32_t interesting[] = {0, 39, 40, 0xFFFFFFFC, 0xFFFFFFE4, 0xFFFFFFD8, kArea, kValues, kVectors};
  for (int round = 0; round < 2000; ++round) {
    // Overwrites both entries, and the loop below the vector of entry 1. That vector is reached
    // only in rounds where the entry's first word still points to it.
    for (std::uint32_t at = kEntries; at < kEntries + 32; at += 4) {
      poker.U32(at, random() % 2 ? interesting[random() % 9] : static_cast<std::uint32_t>(random()));
    }
    for (std::uint32_t at = kVectors + 16; at < kVectors + 32; at += 4) {
      poker.U32(at, random() % 2 ? interesting[random() % 9] : static_cast<std::uint32_t>(random()));
    }
    std::optional<std::vector<NativeMaterialConstantValue>> out;
    // Refusing bad words with a runtime_error is an accepted outcome; an exception of another type
    // would escape and fail the test. When the build throws, the static scene read is skipped for
    // that round.
    try {
      const auto values = BuildNativeMaterialConstants(cache, groups, slots);
      BuildStaticSceneMaterialConstants(out, cache, groups.parameters, slots, values);
    } catch (const std::runtime_error&) {
    }
  }
}

// Texture records: local entries {-, texture, slot, four sampler words},
// global entries {node, slot}, nodes with the texture at +28 and the
// sampler words at +32, headers with the sign word at +40 and the level
// word at +44.
class MaterialTexturesTest : public MaterialConstantsTest {
 protected:
  static constexpr std::uint32_t kLocal = kArea + 0x3000;
  static constexpr std::uint32_t kGlobal = kArea + 0x3100;
  static constexpr std::uint32_t kNode = kArea + 0x3200;
  static constexpr std::uint32_t kTexture = kArea + 0x3300;

  void SetUp() override {
    MaterialConstantsTest::SetUp();
    poker.U32(kLocal + 4, kTexture);
    poker.U32(kLocal + 8, 2);
    for (std::uint32_t i = 0; i < 4; ++i) poker.U32(kLocal + 12 + 4 * i, 0x10 + i);
    poker.U32(kGlobal, kNode);
    poker.U32(kGlobal + 4, 5);
    // The global node starts with no texture, so the two lists cover the bound and the unbound
    // case together.
    poker.U32(kNode + 28, 0);
    for (std::uint32_t i = 0; i < 4; ++i) poker.U32(kNode + 32 + 4 * i, 0x20 + i);
    poker.U32(kTexture + 40, 0x80000001u);
    poker.U32(kTexture + 44, 0xFFFFFFFFu);
    groups.textures[0] = {{"s_Base", kLocal}};
    groups.textures[1] = {{"s_Shared", kGlobal}};
  }
  // The reader points to the fixture's cache and capture, so reads made through separate calls are
  // gathered in the same capture.
  const CapturingGuestReader Reader() { return {&cache, &capture}; }
  std::string SamplerError() { return ErrorOf([&] { ReadNativeMaterialSamplers(Reader(), groups); }); }
  std::string EntryError() {
    // The filter accepts each name, so the entries of both lists are visited and a bad slot in
    // either one is reported.
    return ErrorOf([&] { ReadNativeMaterialTextureEntries(Reader(), groups, [](const std::string&) { return true; }); });
  }

  NativeMaterialParameters::Groups groups;
  GuestReadCapture capture;
};

TEST_F(MaterialTexturesTest, OverridesAndEntriesFromBothLists) {
  const std::vector<NativeMaterialSamplerOverride> overrides = ReadNativeMaterialSamplers(Reader(), groups);
  ASSERT_EQ(overrides.size(), 2u);
  EXPECT_EQ(overrides[0].slot, 2u);
  EXPECT_EQ(overrides[0].texture_bound, 1);
  // The level word is all ones and only bits 2 to 9 come through, 0x3FC. Of the sign word
  // 0x80000001 the top bit is kept and bit 0 is dropped.
  EXPECT_EQ(overrides[0].texture_level_range, 0x3FCu);
  EXPECT_EQ(overrides[0].texture_word, 0x80000000u);
  // The second of the four sampler words is the mip filter, the third the min filter and the
  // fourth the mag filter.
  EXPECT_EQ(overrides[0].mip_filter, 0x11u);
  EXPECT_EQ(overrides[0].mag_filter, 0x13u);
  // T = 0: nothing of a header.
  EXPECT_EQ(overrides[1].slot, 5u);
  EXPECT_EQ(overrides[1].texture_bound, 0);
  EXPECT_EQ(overrides[1].texture_level_range, 0u);
  EXPECT_EQ(overrides[1].texture_word, 0u);
  EXPECT_EQ(overrides[1].min_filter, 0x22u);

  // Only the name the shader binds gets an entry; the sign word never.
  const std::vector<NativeMaterialTextureEntry> entries =
      ReadNativeMaterialTextureEntries(Reader(), groups, [](const std::string& name) { return name == "s_Base"; });
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (NativeMaterialTextureEntry{"s_Base", kTexture, 2, {0x10, 0x11, 0x12, 0x13}, 0x3FC, 1, 0}));
  EXPECT_FALSE(capture.spans.empty());
  EXPECT_FALSE(capture.disabled);
}

TEST_F(MaterialTexturesTest, NodesAndSlotsAreChecked) {
  poker.U32(kGlobal, 39);
  EXPECT_EQ(SamplerError(), "invalid native global texture node");
  // 40 is the lowest node address that passes this check. Reading from there may still fail in
  // another way, so only this one message is ruled out.
  poker.U32(kGlobal, 40);
  EXPECT_NE(SamplerError(), "invalid native global texture node");
  poker.U32(kGlobal, kNode);
  // 15 is the highest slot accepted, in either list and by both readers.
  poker.U32(kLocal + 8, 15);
  poker.U32(kGlobal + 4, 15);
  EXPECT_EQ(SamplerError(), "");
  EXPECT_EQ(EntryError(), "");
  for (const std::uint32_t at : {kLocal + 8, kGlobal + 4}) {
    poker.U32(at, 16);
    EXPECT_EQ(SamplerError(), "native material sampler slot exceeds pixel-stage range");
    EXPECT_EQ(EntryError(), "native scene material texture slot is invalid");
    // Put back to 15 before the other list's slot is broken, so each round has just one bad slot.
    poker.U32(at, 15);
  }
  groups.textures[0][0].address = 0xFFFFFFFC;
  EXPECT_EQ(SamplerError(), "guest shader reference overflow");
}

}  // namespace
}  // namespace qel::native::test
