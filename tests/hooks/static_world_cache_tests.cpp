/*
 * Exercises the cache of static world draws from storing to eviction, with guest memory simulated
 * in the fixture. A test stores an entry under a key, then looks it up with one thing changed and
 * compares the reasons mask and the candidate. A lookup yields a candidate only when key, recorded
 * reads, witness, stack and published record agree; shader constants are checked in a separate
 * step against the stored entry. The remaining tests drive capacity, ageing by pass, and the miss
 * totals and log, which depend on how many calls came before.
 */
#include "native_graphics/hooks/scene/native_static_world_cache.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kuv/byte_order.h"
#include "passes/numbered_pass_camera.h"
#include "scene/scene_guest_memory.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using scene_test::SceneGuestMemory;

constexpr std::uint32_t kGroup = 0x82010000;
constexpr std::uint32_t kDevice = 0x82020000;
constexpr std::uint32_t kRead = 0x82030000;
constexpr std::uint32_t kStack = 0x82080000;

// Lays a matrix out as 16 big-endian floats, element i at byte 4 * i. Numbered(300) starts with
// 300.0f, 0x43960000, so its first bytes are 43 96 00 00 whatever the host byte order is.
std::vector<std::uint8_t> Image(const NativeMatrix& m) {
  std::vector<std::uint8_t> bytes(64);
  for (std::size_t i = 0; i < 16; ++i) kuv::StoreBE32(bytes.data() + 4 * i, std::bit_cast<std::uint32_t>(m[i]));
  return bytes;
}

// Gives each element its own value, so an element read from the wrong place shows up as a
// different number.
NativeMatrix Numbered(float first) {
  NativeMatrix m{};
  for (std::size_t i = 0; i < 16; ++i) m[i] = first + static_cast<float>(i);
  return m;
}

// A program with the three camera matrices (register by register) and one
// stage-0 world binding, its constants written from `camera`.
struct Program {
  std::vector<NativeCameraBindingGroup> bindings = {{1, {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}}}, {0, {{0, 0, 0}}}};
  std::vector<NativeMaterialConstantRecord> constants;

  explicit Program(const NativeScenePassCamera& camera) {
    for (const char* name : {"g_mView", "g_mProjection", "g_mViewProjection"}) {
      // The 64 zero bytes give the call below a full matrix to write into.
      NativeMaterialConstantRecord constant{1, name, std::vector<std::uint8_t>(64), 0, 1};
      WriteNativePassCameraConstant(camera, constant);
      constants.push_back(constant);
    }
    std::vector<std::uint8_t> world = Image(Numbered(300));
    // The matrix ends at byte 64; the 16 bytes of 0x11 after it let a test change the constant
    // without touching the matrix.
    world.resize(80, 0x11);
    constants.push_back({0, "g_mWorld", world, 0, 0});
    // The push order fixes the indices the constant checks rely on: 0 view, 1 projection, 2
    // view-projection, 3 world, 4 colour.
    constants.push_back({1, "g_vColour", std::vector<std::uint8_t>(16, 0x22), 0, 0});
  }
};

// GoogleTest builds a new fixture for each test, so a test may change guest memory or replace
// `published` without affecting the next one.
class StaticWorldCacheTest : public ::testing::Test {
 protected:
  StaticWorldCacheTest() {
    memory.SetWord(kRead, 0x12345678);
    memory.SetWord(kDevice + 0x2A1C, 0x82040000);
  }

  // Repeated calls return equal keys because the pointers come from the fixture and the pass state
  // and view keep their defaults. A test therefore changes just the field it is about.
  NativeStaticWorldCacheKey Key(std::uint32_t group = kGroup) const {
    NativeStaticWorldCacheKey key;
    key.group = group;
    key.device = kDevice;
    key.vertex_shader = 0x82050000;
    key.pixel_shader = 0x82050100;
    key.program = program_record;
    key.draw_key[0] = 7;
    key.geometry = geometry;
    key.backend = backend;
    key.filtering = -1;
    key.shader_set = 3;
    return key;
  }
  // The reads are recorded from guest memory as it stands at this call, so a later SetWord on
  // kRead makes the entry stale. The entry's camera is the fixture's, which matches the constants
  // only if `program` was built from the same camera.
  NativeStaticWorldCacheEntry& Store(NativeStaticWorldCache& cache, const NativeStaticWorldCacheKey& key,
                                     const Program& program, bool with_binding = true) {
    const NativeGuestRange range{kRead, 4};
    NativeStaticGroupEligibility witness;
    witness.retirement_word = kDevice + 0x2A1C;
    std::optional<NativeStaticGroupBinding> binding;
    if (with_binding) binding.emplace().valid = true;
    return cache.StoreNativeStaticWorldCacheEntry(key, program.constants,
                                                  RecordNativeStaticWorldReads(memory.reader, {&range, 1}), witness,
                                                  {}, binding, program.bindings, camera, kStack, published);
  }
  // Passes the fixture's current `published`, so assigning a new record between Store and Look is
  // enough to cause a mismatch.
  NativeStaticWorldCacheLookup Look(NativeStaticWorldCache& cache, const NativeStaticWorldCacheKey& key,
                                    std::uint32_t stack = kStack) {
    return LookUpNativeStaticWorldCache(cache, memory.reader, key, stack, published);
  }

  SceneGuestMemory memory;
  NativeScenePassCamera camera = test::NumberedPassCamera();
  // These four objects serve as identities: shared_ptr equality compares addresses, not the
  // integers held. Another make_shared<int>(1) therefore counts as a different program.
  std::shared_ptr<const void> program_record = std::make_shared<int>(1);
  std::shared_ptr<const void> geometry = std::make_shared<int>(2);
  std::shared_ptr<const void> backend = std::make_shared<int>(3);
  std::shared_ptr<const void> published = std::make_shared<int>(4);
};

TEST_F(StaticWorldCacheTest, TheFirstVisitMissesAsAbsent) {
  NativeStaticWorldCache cache;
  const NativeStaticWorldCacheLookup lookup = Look(cache, Key());
  // The whole mask is compared, so with no entry for the group no other reason may be reported
  // beside the absent bit.
  EXPECT_EQ(lookup.reasons, StaticCacheBit(kStaticCacheAbsent));
  EXPECT_EQ(lookup.candidate, nullptr);
}

TEST_F(StaticWorldCacheTest, EachKeyFieldGivesItsOwnReason) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(NativeStaticWorldCacheKey&);
    NativeStaticWorldCacheMissReason reason;
  };
  // Some rows change a late element, such as draw_key[31] or samplers[15].words[4], so a
  // comparison that stopped after the first elements would fail here. The program and backend rows
  // allocate a new object with the same value, which must still miss.
  const Case cases[] = {
      {"device", [](NativeStaticWorldCacheKey& k) { k.device += 16; }, kStaticCacheDevice},
      {"vertex", [](NativeStaticWorldCacheKey& k) { k.vertex_shader += 4; }, kStaticCacheVertex},
      {"pixel", [](NativeStaticWorldCacheKey& k) { k.pixel_shader += 4; }, kStaticCachePixel},
      {"program", [](NativeStaticWorldCacheKey& k) { k.program = std::make_shared<int>(1); }, kStaticCacheProgram},
      {"setup", [](NativeStaticWorldCacheKey& k) { k.draw_key[31] = 1; }, kStaticCacheSetup},
      {"geometry", [](NativeStaticWorldCacheKey& k) { k.geometry.reset(); }, kStaticCacheGeometry},
      {"backend", [](NativeStaticWorldCacheKey& k) { k.backend = std::make_shared<int>(3); }, kStaticCacheBackend},
      {"pass", [](NativeStaticWorldCacheKey& k) { k.pass_state.samplers[15].words[4] = 1; }, kStaticCachePass},
      {"colour scale", [](NativeStaticWorldCacheKey& k) { k.pass_state.colour_scale = 1; }, kStaticCachePass},
      {"view", [](NativeStaticWorldCacheKey& k) { k.pass_view.words[10] = 1; }, kStaticCacheView},
      {"filtering", [](NativeStaticWorldCacheKey& k) { k.filtering = 5; }, kStaticCacheFiltering},
      {"shaders", [](NativeStaticWorldCacheKey& k) { k.shader_set = 4; }, kStaticCacheShaders},
  };
  const Program program(camera);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cache for each row keeps the entry and counters of one case out of the next.
    NativeStaticWorldCache cache;
    Store(cache, Key(), program);
    NativeStaticWorldCacheKey key = Key();
    c.change(key);
    const NativeStaticWorldCacheLookup lookup = Look(cache, key);
    // Equality rather than a bit test also proves that the one changed field raises no second
    // reason.
    EXPECT_EQ(lookup.reasons, StaticCacheBit(c.reason));
    EXPECT_EQ(lookup.candidate, nullptr);
  }
}

TEST_F(StaticWorldCacheTest, AStoredEntryIsACandidateWhileItsReadsWitnessStackAndRecordHold) {
  const Program program(camera);
  NativeStaticWorldCache cache;
  Store(cache, Key(), program);
  const NativeStaticWorldCacheLookup hit = Look(cache, Key());
  EXPECT_EQ(hit.reasons, 0u);
  ASSERT_NE(hit.candidate, nullptr);

  // Another stack pointer: the stack bit; the witness still holds there.
  EXPECT_EQ(Look(cache, Key(), kStack + 0x1000).reasons, StaticCacheBit(kStaticCacheStack));
  // Another published record.
  published = std::make_shared<int>(4);
  EXPECT_EQ(Look(cache, Key()).reasons, StaticCacheBit(kStaticCachePublished));

  // A recorded read that changed names its address, as an offset from the
  // device when it lies in the device block.
  memory.SetWord(kRead, 0);
  NativeStaticWorldCacheLookup changed = Look(cache, Key());
  // Only the reads bit is tested, because `published` was replaced above and still differs from
  // the stored record.
  EXPECT_NE(changed.reasons & StaticCacheBit(kStaticCacheReads), 0u);
  EXPECT_EQ(changed.failed_read, kRead);
  EXPECT_EQ(changed.candidate, nullptr);
}

TEST_F(StaticWorldCacheTest, AWitnessThatNoLongerHoldsMisses) {
  const Program program(camera);
  NativeStaticWorldCache cache;
  Store(cache, Key(), program);
  // A stack that now covers a recorded read.
  NativeStaticWorldCacheEntry* entry = cache.FindNativeStaticWorldCacheEntry(kGroup);
  ASSERT_NE(entry, nullptr);
  // Edits the entry inside the cache through the returned pointer. The range covers 0x8207FFF0 to
  // 0x8207FFF3, just below the stack pointer used for the lookup. The recorded read of kRead still
  // holds, so the witness is the sole reason.
  entry->witness.reads = {{kStack - 16, 4}};
  const NativeStaticWorldCacheLookup lookup = Look(cache, Key());
  EXPECT_EQ(lookup.reasons, StaticCacheBit(kStaticCacheWitness));
  EXPECT_EQ(lookup.candidate, nullptr);
}

TEST_F(StaticWorldCacheTest, ConstantChecksOfACameraMatchedEntry) {
  const Program stored(camera);
  NativeStaticWorldCache cache;
  const NativeStaticWorldCacheEntry& entry = Store(cache, Key(), stored);
  // The cases below depend on this: a matched entry accepts new camera matrices and derives the
  // camera from them instead of comparing their bytes.
  ASSERT_TRUE(entry.camera_matched);
  // One flag per constant, with only index 3, the world matrix, set.
  EXPECT_EQ(entry.world_slot, (std::vector<std::uint8_t>{0, 0, 0, 1, 0}));

  NativeScenePassCamera moved = camera;
  moved.view[3] += 10.0f;
  moved.view_projection[7] -= 1.0f;
  struct Case {
    const char* name;
    void (*change)(std::vector<NativeMaterialConstantRecord>&);
    bool ok;
    std::uint32_t reason;
    std::size_t index;
  };
  // A world matrix may change as long as it stays finite: flipping the low bit of its first byte
  // turns 0x43960000 into 0x42960000, or 75.0f, and passes. Offset 20 is element 5, where a NaN is
  // refused. Byte 70 lies past the matrix and must match exactly. With the last constant removed,
  // four remain and the reported index is 4, the first position without a partner.
  const Case cases[] = {
      {"unchanged", [](std::vector<NativeMaterialConstantRecord>&) {}, true, 0, 0},
      {"a camera move", [](std::vector<NativeMaterialConstantRecord>&) {}, true, 0, 0},
      {"a new world", [](auto& c) { c[3].bytes[0] ^= 0x01; }, true, 0, 0},
      {"a NaN world", [](auto& c) { kuv::StoreBE32(c[3].bytes.data() + 20, 0x7FC00000u); }, false, kStaticCacheWorld, 3},
      {"a world's tail", [](auto& c) { c[3].bytes[70] = 0; }, false, kStaticCacheConstants, 3},
      {"a colour", [](auto& c) { c[4].bytes[0] = 0; }, false, kStaticCacheConstants, 4},
      {"a camera constant renamed", [](auto& c) { c[0].name = "g_mViewX"; }, false, kStaticCacheCamera, 0},
      {"a camera constant shortened", [](auto& c) { c[1].bytes.resize(48); }, false, kStaticCacheCamera, 1},
      {"one constant fewer", [](auto& c) { c.pop_back(); }, false, kStaticCacheConstants, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The camera move happens here, not in the row's empty lambda, so the view and view-projection
    // constants are both written from the moved camera. The name is wrapped in std::string because
    // comparing two const char* would compare addresses.
    Program now(std::string(c.name) == "a camera move" ? moved : camera);
    c.change(now.constants);
    const NativeStaticWorldConstantCheck check =
        NativeStaticWorldCache::ValidateNativeStaticWorldConstants(entry, now.constants, now.bindings);
    EXPECT_EQ(check.ok, c.ok);
    if (c.ok) {
      // Asserted rather than expected because the next line dereferences the camera.
      ASSERT_TRUE(check.camera);
      EXPECT_EQ(check.camera->view[3], (std::string(c.name) == "a camera move" ? moved : camera).view[3]);
    } else {
      // This is a single reason value, not a mask as in a lookup, so it is compared without
      // StaticCacheBit.
      EXPECT_EQ(check.reason, c.reason);
      EXPECT_EQ(check.index, c.index);
    }
  }
  // Without camera bindings a camera-matched entry cannot derive its camera.
  const NativeStaticWorldConstantCheck unbound =
      NativeStaticWorldCache::ValidateNativeStaticWorldConstants(entry, stored.constants, {});
  EXPECT_FALSE(unbound.ok);
  EXPECT_EQ(unbound.reason, kStaticCacheCamera);
  // No single constant is at fault, so the index is one past the last, 5 here.
  EXPECT_EQ(unbound.index, stored.constants.size());
}

TEST_F(StaticWorldCacheTest, AnEntryWhoseCameraDidNotMatchComparesEveryConstant) {
  const Program stored(camera);
  NativeScenePassCamera other = camera;
  // The constants come from `camera` while the entry is stored with `other`, so the two disagree
  // and the entry is not camera-matched.
  other.view[0] = 55.0f;
  NativeStaticWorldCache cache;
  const NativeStaticGroupEligibility witness;
  const NativeStaticWorldCacheEntry& entry = cache.StoreNativeStaticWorldCacheEntry(
      Key(), stored.constants, {}, witness, {}, NativeStaticGroupBinding{}, stored.bindings, other, kStack, published);
  EXPECT_FALSE(entry.camera_matched);
  NativeScenePassCamera moved = camera;
  moved.view[3] += 10.0f;
  const Program now(moved);
  const NativeStaticWorldConstantCheck check =
      NativeStaticWorldCache::ValidateNativeStaticWorldConstants(entry, now.constants, now.bindings);
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.reason, kStaticCacheConstants);
  // The moved view matrix, at index 0, is now compared like any other constant, hence the
  // constants reason and not the camera one.
  EXPECT_EQ(check.index, 0u);
  // An entry without reads is never a candidate.
  EXPECT_EQ(Look(cache, Key()).reasons, StaticCacheBit(kStaticCacheReads));
}

TEST_F(StaticWorldCacheTest, AFullCacheIsEmptiedForANewGroup) {
  const Program program(camera);
  NativeStaticWorldCache cache;
  // Fills the cache to its limit with distinct groups 16 bytes apart, from kGroup up to kGroup +
  // 0x3FFF0. The address kGroup - 16 used below is thus new.
  for (std::uint32_t i = 0; i < 16384; ++i) Store(cache, Key(kGroup + 16 * i), program);
  EXPECT_EQ(cache.size(), 16384u);
  // An existing group is replaced in place.
  Store(cache, Key(kGroup), program);
  EXPECT_EQ(cache.size(), 16384u);
  Store(cache, Key(kGroup - 16), program);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(cache.FindNativeStaticWorldCacheEntry(kGroup - 16), nullptr);
  // Counts 16384 fills, one replacement and one store after emptying; emptying does not reset the
  // counter.
  EXPECT_EQ(cache.counters().stores, 16386u);
}

TEST_F(StaticWorldCacheTest, EntriesAgeAfterMoreThan256IdlePasses) {
  const Program program(camera);
  NativeStaticWorldCache cache;
  cache.AdvancePass();  // pass 1
  Store(cache, Key(kGroup), program);
  cache.AdvancePass();  // pass 2
  Store(cache, Key(kGroup + 16), program);
  while (cache.pass() < 256) cache.AdvancePass();
  // At pass 256 the entries have been idle for 255 and 254 passes, which is within the limit.
  EXPECT_EQ(cache.size(), 2u);
  // Kept fresh by matches.
  while (cache.pass() < 511) {
    cache.AdvancePass();
    if (cache.pass() == 300) {
      // The match at pass 300 restarts this entry's idle count. At pass 512 it has been idle for
      // 212 passes and stays; without the match it would be 510.
      ASSERT_NE(cache.MatchNativeStaticWorldCacheEntry(Key(kGroup + 16)), nullptr);
    }
  }
  // At pass 511 the first entry has been idle for 510 passes and is still held, so passing the
  // limit does not remove an entry at once; the removal shows on the step to 512.
  EXPECT_EQ(cache.size(), 2u);
  cache.AdvancePass();  // 512: the pass-1 entry is 511 passes idle
  EXPECT_EQ(cache.FindNativeStaticWorldCacheEntry(kGroup), nullptr);
  EXPECT_NE(cache.FindNativeStaticWorldCacheEntry(kGroup + 16), nullptr);
}

TEST_F(StaticWorldCacheTest, TheTotalsNameAll19Reasons) {
  NativeStaticWorldCache cache;
  // One event with two reasons adds one to each of their totals but only one to the miss counter,
  // so the totals can sum to more than the misses.
  cache.NoteMiss(kGroup, kDevice, StaticCacheBit(kStaticCacheAbsent) | StaticCacheBit(kStaticCacheStack), {}, "");
  EXPECT_EQ(cache.FormatNativeStaticWorldCacheTotals(),
            "absent=1 device=0 vertex=0 pixel=0 program=0 setup=0 geometry=0 backend=0 pass=0 view=0 filtering=0 "
            "shaders=0 reads=0 witness=0 constants=0 camera=0 world=0 published=0 stack=1");
  EXPECT_EQ(cache.counters().misses, 1u);
}

TEST_F(StaticWorldCacheTest, TheMissLogIsSampled) {
  // Has to exist before the first NoteMiss, or that line would not be captured.
  qel::test::LogCapture log;
  NativeStaticWorldCache cache;
  // The reasons are passed as reads then filtering but printed the other way round, because the
  // text follows the order of the totals. The read at 0x2A1C is printed relative to the device.
  cache.NoteMiss(kGroup, kDevice, StaticCacheBit(kStaticCacheReads) | StaticCacheBit(kStaticCacheFiltering),
                 kDevice + 0x2A1C, "g_mWorld");
  EXPECT_TRUE(log.Contains("Native static world cache miss: events=1 group=0x82010000 reasons=[filtering,reads] "
                           "read=device+0x2a1c constant=g_mWorld totals: absent=0 "));
  // An offset of 0x4000 is already outside the device block, so the absolute address 0x82024000 is
  // printed.
  cache.NoteMiss(kGroup, kDevice, StaticCacheBit(kStaticCacheReads), kDevice + 0x4000, "");
  EXPECT_TRUE(log.Contains("events=2 group=0x82010000 reasons=[reads] read=0x82024000 constant=- totals:"));
  // Starts at 2 for the two events above, so the loop ends on event 20000.
  for (int i = 2; i < 20000; ++i) cache.NoteMiss(kGroup, kDevice, StaticCacheBit(kStaticCacheAbsent), {}, "");
  EXPECT_EQ(log.Count("Native static world cache miss:"), 6u);
  // The trailing space keeps a longer number such as 40 from matching.
  EXPECT_TRUE(log.Contains("events=4 "));
  EXPECT_FALSE(log.Contains("events=5 "));
  EXPECT_TRUE(log.Contains("events=10000 "));
  EXPECT_TRUE(log.Contains("events=20000 "));
}

}  // namespace
}  // namespace qel::native
