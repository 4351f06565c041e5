// The model passes' program cache over a material in synthetic big-endian
// guest memory, reflected binding sets, a fake back end and the texture
// registry.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "hooks/model_pass_program_fixture.h"
#include "guest_records_render_registry.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/hooks/draw/native_material_resource_matching.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/hooks/frame/native_render_helper.h"
#include "native_graphics/hooks/frame/native_step_render_tick.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/fake_render_backend.h"
#include "test_support/log_capture.h"

namespace qel::native::test {
namespace {

// Checks a built program field by field against the records the fixture wrote, then that asking
// again costs no new object.
TEST_F(ModelPassProgramTest, AnUnchangedMaterialAnswersWithTheSameGroupMaterial) {
  const auto first = Call();
  ASSERT_NE(first, nullptr) << (failures.empty() ? "" : failures.front());
  const NativeSceneMaterialProgram& program = *first->program;
  EXPECT_EQ(program.backend, backend_);
  EXPECT_EQ(program.vertex_shader, kVertexKey);
  EXPECT_EQ(program.pixel_shader, kPixelKey);
  // Name, first register and register count, with the locals of group 0 before the globals of
  // group 1. The pixel stage's g_vColour is not in this list.
  const std::vector<NativeMaterialVertexRange> ranges = {
      {"g_vTint", 4, 1}, {"g_mLocalWorld", 8, 4}, {"g_mWorld", 248, 4}, {"g_mWorldArray", 250, 6}};
  EXPECT_EQ(program.vertex_parameters, ranges);
  ASSERT_EQ(program.texture_entries.size(), 1u);
  EXPECT_EQ(program.texture_entries[0].level_range, 0x3FCu);
  ASSERT_EQ(program.textures.size(), 1u);
  EXPECT_EQ(program.textures[0], texture_);
  const std::vector<NativeMaterialStateOverride> states = {{40, 7}, {44, 8}};
  EXPECT_EQ(program.state_overrides, states);
  EXPECT_EQ(program.samplers.size(), 1u);
  // The four vertex parameters and the pixel colour.
  ASSERT_EQ(first->values.size(), 5u);
  EXPECT_EQ(first->address, kMaterial);
  EXPECT_EQ(first->identity, 0u);
  // Guest byte order: 1.0 stays 3F 80 00 00.
  EXPECT_EQ(first->values[0].name, "g_vTint");
  // The values are kept as guest memory has them; the swap to host order happens when they are
  // matched to a shader.
  EXPECT_EQ(std::vector<std::uint8_t>(first->values[0].bytes.begin(), first->values[0].bytes.begin() + 4),
            (std::vector<std::uint8_t>{0x3F, 0x80, 0x00, 0x00}));
  // Compares pointers, so equal content in a new object would fail.
  EXPECT_EQ(Call(), first);
  EXPECT_EQ(Call(), first);
}

// A refresh must not write into a material already handed out, as a caller may still hold it. It
// makes a new one and shares the program, whose shaders, textures and states did not change.
TEST_F(ModelPassProgramTest, AChangedConstantMakesANewMaterialOverTheSameProgram) {
  const auto first = Call();
  ASSERT_NE(first, nullptr);
  // The second component of g_vTint, which is value 0; its bytes in the copy are 4 to 7.
  poker.F32(kValues + 4, 2.0f);
  const auto second = Call();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->program, first->program);
  ASSERT_EQ(second->values.size(), first->values.size());
  // Starts at 1 because value 0 is the one that was changed.
  for (std::size_t i = 1; i < first->values.size(); ++i) EXPECT_EQ(second->values[i], first->values[i]) << i;
  // Had the first material been written in place, its byte 4 would now be 0x40, the top byte of
  // 2.0.
  EXPECT_NE(second->values[0], first->values[0]);
  // The first answer stays as it was.
  EXPECT_EQ(first->values[0].bytes[4], 0);
}

struct ExemptCase {
  std::uint32_t values;  // the parameter's value block
  // Passed to both calls of the case, so the second differs from the first in guest memory alone.
  bool keep_palette;
  // Whether the changed value must lead to a new material.
  bool refreshed;
  const char* what;
};

// The cache does not watch the values a caller supplies itself: the global g_mWorld, and with
// keep_palette also the global g_mWorldArray. A change there must leave the cached material in
// place.
TEST_F(ModelPassProgramTest, OnlyTheGlobalWorldAndOnRequestThePaletteAreLeftToTheCaller) {
  const ExemptCase cases[] = {
      {kValues + 0x100, false, false, "global g_mWorld"},
      {kValues + 0x200, false, true, "global g_mWorldArray"},
      {kValues + 0x200, true, false, "global g_mWorldArray with the flag"},
      {kValues + 0x400, false, true, "local g_mLocalWorld"},
  };
  // Raised before each write, so the four cases write 2, 3, 4 and 5. The second and third share an
  // address, and repeating a number there would change nothing.
  float changed = 1.0f;
  for (const ExemptCase& c : cases) {
    // Takes in whatever the previous case left behind, so the comparison sees this case's change
    // alone.
    const auto first = Call(c.keep_palette);
    ASSERT_NE(first, nullptr) << c.what;
    poker.F32(c.values + 8, changed += 1.0f);
    const auto second = Call(c.keep_palette);
    EXPECT_EQ(second != first, c.refreshed) << c.what;
  }
  // A local constant named like the world is refreshed like any other.
  auto groups = MakeGroups();
  // Entry 1 of group 0 is the local with values at kValues + 0x400. It now has the name of the
  // exempt global but is still a local, which shows that the name alone does not exempt it.
  groups->parameters[0][1].name = "g_mWorld";
  Publish(groups);
  const auto first = Call();
  ASSERT_NE(first, nullptr) << failures.back();
  poker.F32(kValues + 0x400 + 8, 9.0f);
  EXPECT_NE(Call(), first);
}

// Separates two outcomes of a rebuild: a new material over the old program when what the program
// holds is still current, and a new program when a shader or texture was replaced.
TEST_F(ModelPassProgramTest, StructuralChangesRebuildAndKeepTheProgramOnlyWhenNothingItHoldsChanged) {
  const auto first = Call();
  ASSERT_NE(first, nullptr);
  // Republished groups with equal content: a rebuild over the same program.
  Publish(MakeGroups());
  // New groups object, same content: the material is made again, but the program comes out
  // unchanged and is kept.
  const auto republished = Call();
  ASSERT_NE(republished, nullptr);
  EXPECT_NE(republished, first);
  EXPECT_EQ(republished->program, first->program);
  // Another pixel shader key: the capture no longer matches.
  poker.U32(kPixelObject + 4, kOtherPixelKey);
  // The shader key is among the guest words captured by the build, so changing that word is enough
  // to be noticed.
  const auto other = Call();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->program, first->program);
  EXPECT_EQ(other->program->pixel_shader, kOtherPixelKey);
  poker.U32(kPixelObject + 4, kPixelKey);
  // Built with the first key again, as the base for the comparison with the recompiled shader.
  const auto back = Call();
  ASSERT_NE(back, nullptr);
  // A recompiled pixel shader and a replaced native texture make new programs.
  {
    BridgeLock lock(bridge());
    // The new set has the same layout as the old one. Being another object is what makes it count
    // as recompiled.
    ResourcesLocked(bridge()).registries.shaders.at(kPixelKey).bindings = PixelSet();
  }
  const auto recompiled = Call();
  ASSERT_NE(recompiled, nullptr);
  EXPECT_NE(recompiled->program, back->program);
  {
    BridgeLock lock(bridge());
    // The guest handle stays the same; just the native texture behind it is another object.
    ResourcesLocked(bridge()).registries.textures.at(kTextureHeader).texture = std::make_shared<TestTexture>();
  }
  const auto retextured = Call();
  ASSERT_NE(retextured, nullptr);
  EXPECT_NE(retextured->program, recompiled->program);
  EXPECT_NE(retextured->program->textures[0], texture_);
}

// The reuse check refuses at its first failing step; the published
// activation shares its back-end and shader steps.
TEST_F(ModelPassProgramTest, TheReuseCheckRefusesEachChangeItWatches) {
  const auto first = Call();
  ASSERT_NE(first, nullptr);
  // A copy, so the edits below do not reach the program in the cache.
  const NativeSceneMaterialProgram kept = *first->program;
  // Takes the lock for each check, and reads groups_ at the time of the call, so after Restore it
  // passes the new groups.
  const auto reusable = [&](const NativeSceneMaterialProgram& program) {
    BridgeLock lock(bridge());
    return ActivateMaterialParametersLocked(bridge(), program, kMaterial, groups_);
  };
  // The unedited copy must pass, or the refusals below would prove nothing.
  EXPECT_TRUE(reusable(kept));
  // Each edit spoils one thing. The list-length case leaves two textures against one texture
  // entry, and the compiled-code case uses the copy's own address as an identity no registered
  // shader has.
  const std::pair<const char*, std::function<void(NativeSceneMaterialProgram&)>> cases[] = {
      {"earlier back end", [](NativeSceneMaterialProgram& p) { p.backend = std::make_shared<testing::FakeRenderBackend>(); }},
      {"no back end", [](NativeSceneMaterialProgram& p) { p.backend.reset(); }},
      {"unregistered key", [](NativeSceneMaterialProgram& p) { p.pixel_shader = 0x10000200; }},
      {"other compiled code", [](NativeSceneMaterialProgram& p) { p.pixel.identity = &p; }},
      {"list lengths", [](NativeSceneMaterialProgram& p) { p.textures.push_back(nullptr); }},
      {"re-created texture", [](NativeSceneMaterialProgram& p) { p.textures[0] = std::make_shared<TestTexture>(); }},
  };
  for (const auto& [what, change] : cases) {
    // Starts from the untouched copy, so edits do not add up.
    NativeSceneMaterialProgram program = kept;
    change(program);
    EXPECT_FALSE(reusable(program)) << what;
  }
  // The same refusals from the bridge's side.
  const std::pair<const char*, std::function<void(BridgeResources&)>> tables[] = {
      {"no parameters", [](BridgeResources& r) { r.material_parameters.erase(kMaterial); }},
      {"new groups object", [](BridgeResources& r) { r.material_parameters[kMaterial] = std::make_shared<NativeMaterialParameters::Groups>(); }},
      {"recompiled reversed variant", [](BridgeResources& r) { r.registries.shaders.at(kVertexKey).reversed_bindings = VertexSet(); }},
      {"no reversed variant", [](BridgeResources& r) { r.registries.shaders.at(kVertexKey).reversed_bindings.reset(); }},
      {"unpublished texture", [](BridgeResources& r) { r.registries.textures.at(kTextureHeader).valid = false; }},
  };
  for (const auto& [what, change] : tables) {
    // Undoes the damage the previous case did to the registries.
    Restore();
    const auto made = Call();
    ASSERT_NE(made, nullptr) << what;
    // Shown to be reusable just before the change, so the refusal after it comes from that change.
    EXPECT_TRUE(reusable(*made->program)) << what;
    {
      BridgeLock lock(bridge());
      change(ResourcesLocked(bridge()));
    }
    EXPECT_FALSE(reusable(*made->program)) << what;
  }
  // Without back ends on both sides nothing is reused either.
  {
    BridgeLock lock(bridge());
    bridge().scene_backend.reset();
  }
  // With both sides null a plain pointer comparison would find them equal; the check must still
  // refuse.
  NativeSceneMaterialProgram absent = kept;
  absent.backend.reset();
  EXPECT_FALSE(reusable(absent));
  {
    BridgeLock lock(bridge());
    EXPECT_FALSE(ProgramShadersCurrentLocked(bridge(), absent));
  }
}

struct BuildCase {
  const char* what;
  // Runs with the bridge lock held, so it can use the accessors that expect the lock.
  std::function<void(ModelPassProgramTest&)> prepare;
  // An empty text means the build succeeds.
  const char* error;
};

// Each case breaks, or takes to its limit, one part of a good material and checks the text that
// comes back. Limits are tested from both sides where they matter.
TEST_F(ModelPassProgramTest, BuildsRefuseWhatTheMaterialCannotBeDrawnWith) {
  using T = ModelPassProgramTest;
  // Registers must end by 256: 250 + 6 = 256 passes, 250 + 7 = 257 does not, and a start of 257 is
  // refused by itself. For the last case, 0xFFFFFFFC + 4 wraps to 0 in 32 bits. The unordered_map
  // text is the standard library's own message from a failed at(), so that expectation depends on
  // the library in use.
  const BuildCase cases[] = {
      {"0 state pairs", [](T& t) { t.SetStates(0); }, ""},
      {"4,096 state pairs", [](T& t) { t.SetStates(4096); }, ""},
      {"4,097 state pairs", [](T& t) { t.SetStates(4097); }, "native scene material state count is invalid"},
      {"register 250 with 6", [](T& t) { t.groups_->parameters[1][1].register_count = 6; }, ""},
      {"register 250 with 7", [](T& t) { t.groups_->parameters[1][1].register_count = 7; },
       "invalid published vertex register range"},
      {"register 257", [](T& t) { t.groups_->parameters[0][0].start_register = 257; },
       "invalid published vertex register range"},
      {"an unregistered shader", [](T& t) { t.poker.U32(kVertexObject, 0x82000040); },
       "invalid unordered_map<K, T> key"},
      {"no instanced variant",
       [](T&) { ResourcesLocked(T::bridge()).registries.shaders.at(kVertexKey).reversed_bindings.reset(); },
       "native material has no vertex variants"},
      {"unpublished parameters", [](T&) { ResourcesLocked(T::bridge()).material_parameters.clear(); },
       "unpublished native material parameters"},
      {"a texture not ready", [](T&) { ResourcesLocked(T::bridge()).registries.textures.at(kTextureHeader).valid = false; },
       "native material texture is not ready"},
      {"a pixel shader record at the top", [](T& t) { t.poker.U32(kPair + 4, 0xFFFFFFFC); },
       "guest shader reference overflow"},
  };
  for (const BuildCase& c : cases) {
    // Also empties the cache, so the failure BuildError waits for is the first one and gets
    // reported.
    Restore();
    {
      BridgeLock lock(bridge());
      c.prepare(*this);
    }
    EXPECT_EQ(BuildError(), c.error) << c.what;
  }
}

// Holding a failure for its tick avoids building and reporting the same broken material on every
// call of a frame. The price is that a repair is noticed one tick late.
TEST_F(ModelPassProgramTest, AFailedBuildIsReportedOnceAndRetriedInTheNextTick) {
  {
    BridgeLock lock(bridge());
    ResourcesLocked(bridge()).registries.textures.at(kTextureHeader).valid = false;
  }
  EXPECT_EQ(Call(), nullptr);
  // Answered from the held failure: null again, but no second report.
  EXPECT_EQ(Call(), nullptr);
  EXPECT_EQ(failures, std::vector<std::string>{"native material texture is not ready"});
  {
    BridgeLock lock(bridge());
    ResourcesLocked(bridge()).registries.textures.at(kTextureHeader).valid = true;
  }
  // The texture is ready by now, yet the tick is still 1, so the held failure stands.
  EXPECT_EQ(Call(), nullptr);
  Tick(2);
  // The new tick allows one more build, which succeeds and adds no report.
  EXPECT_NE(Call(), nullptr);
  EXPECT_EQ(failures.size(), 1u);
}

// A thread outside a render helper call (the engine thread's preload)
// goes by the step tick it was given: its failed build waits for the next.
TEST_F(ModelPassProgramTest, AFailedBuildOutsideARenderCallIsRetriedInTheNextStep) {
  // Tick 0 means this thread is in no render helper call, so the step scope below has to supply
  // the number.
  Tick(0);
  {
    BridgeLock lock(bridge());
    ResourcesLocked(bridge()).registries.textures.at(kTextureHeader).valid = false;
  }
  {
    // Gives the thread step 5 until the end of the block.
    const NativeStepRenderTickScope step(5);
    EXPECT_EQ(Call(), nullptr);
  }
  {
    BridgeLock lock(bridge());
    ResourcesLocked(bridge()).registries.textures.at(kTextureHeader).valid = true;
  }
  {
    // A new scope with the same number is still the same step, so the repaired texture does not
    // help yet.
    const NativeStepRenderTickScope step(5);
    EXPECT_EQ(Call(), nullptr);
  }
  // The scopes have put the thread's tick back; nothing of step 5 is left behind.
  EXPECT_EQ(CurrentNativeRenderTick(), 0);
  {
    const NativeStepRenderTickScope step(6);
    // Step 6 differs from the step of the failure, so the build is tried again.
    EXPECT_NE(Call(), nullptr);
  }
  EXPECT_EQ(failures, std::vector<std::string>{"native material texture is not ready"});
}

// The preload's question keeps the group's published load, one slot record
// per value with the world marked, so the scene queue can re-read the
// world; a failed build takes the load away.
TEST_F(ModelPassProgramTest, ThePreloadsQuestionKeepsTheGroupsPublishedLoad) {
  // The key the load is published under; the test writes no record at this address.
  constexpr std::uint32_t kGroup = 0x00601234;
  std::shared_ptr<const NativeSceneGroupMaterial> answer;
  {
    BridgeLock lock(bridge());
    answer = NativeStaticGroupModelPassLocked(reader, kGroup, kMaterial);
  }
  ASSERT_NE(answer, nullptr);
  {
    BridgeLock lock(bridge());
    const NativePublishedMaterialLoads& loads = ResourcesLocked(bridge()).published_material_loads;
    ASSERT_EQ(loads.count(kGroup), 1u);
    // The load shares the answer's program and the published groups object, both compared by
    // pointer.
    const NativePublishedMaterialLoad& load = loads.at(kGroup);
    EXPECT_EQ(load.program, answer->program);
    EXPECT_EQ(load.parameters, groups_);
    ASSERT_EQ(load.slots.size(), answer->values.size());
    std::size_t worlds = 0;
    // Slot i describes value i, so both lists must have the same length and order.
    for (std::size_t i = 0; i < load.slots.size(); ++i) {
      if (load.slots[i].world == 0) continue;
      ++worlds;
      EXPECT_EQ(answer->values[i].name, "g_mWorld");
      // The mark belongs to the global g_mWorld; the local g_mLocalWorld and the palette must not
      // carry it.
      EXPECT_EQ(answer->values[i].global, 1u);
    }
    EXPECT_EQ(worlds, 1u);
    ResourcesLocked(bridge()).registries.textures.at(kTextureHeader).valid = false;
    // Without this the entry built above could answer; now the question has to build and meets the
    // texture that is not ready.
    ResourcesLocked(bridge()).model_pass_programs.reset();
  }
  Tick(2);
  {
    BridgeLock lock(bridge());
    EXPECT_EQ(NativeStaticGroupModelPassLocked(reader, kGroup, kMaterial), nullptr);
    // The load left by the first, successful question must be gone, or the group would go on with
    // a stale one.
    EXPECT_EQ(ResourcesLocked(bridge()).published_material_loads.count(kGroup), 0u);
  }
}

// Makes 33 refresh failures with different texts and repeats the first. The log must hold 32
// lines: one for each of rounds 0 to 31, none for the repeat and none for round 32.
TEST_F(ModelPassProgramTest, OnlyThirtyTwoDistinctRefreshFailuresAreLogged) {
  const qel::test::LogCapture log;
  for (std::uint32_t i = 0; i < 33; ++i) {
    // The name is part of the failure text, so a new name makes a new failure. It also differs
    // from g_mWorld, whose changes the cache does not follow.
    const std::string name = "g_vGlobal" + std::to_string(i);
    auto groups = MakeGroups();
    groups->parameters[1][0].name = name;
    groups->parameters[1].resize(1);
    Publish(groups);
    {
      BridgeLock lock(bridge());
      // The shader has to declare the renamed constant too, so that parameter and shader still
      // agree.
      ResourcesLocked(bridge()).registries.shaders.at(kVertexKey).bindings = VertexSet(name);
    }
    // Two ticks per round: 10 and 11, then 12 and 13. The failure in the first is held for that
    // tick, so the good call needs the second.
    Tick(10 + 2 * i);
    ASSERT_NE(Call(), nullptr) << i;
    // A capacity the value no longer fits in: the refresh and the rebuild fail.
    poker.U32(kVectors + 16 + 8, 0);
    // The vector now claims 0 registers where the parameter needs 4. The refresh fails and is
    // logged, and the rebuild after it reads the same word and fails too.
    EXPECT_EQ(Call(), nullptr);
    poker.U32(kVectors + 16 + 8, 4);
    Tick(11 + 2 * i);
    ASSERT_NE(Call(), nullptr);
    // Repeats round 0's failure with the same text, which must not log a second line.
    if (i == 0) {
      poker.U32(kVectors + 16 + 8, 0);
      EXPECT_EQ(Call(), nullptr);
      poker.U32(kVectors + 16 + 8, 4);
    }
  }
  const std::string text = log.Text();
  std::size_t lines = 0;
  for (std::size_t at = text.find("Native model pass program refresh failed, rebuilding: "); at != std::string::npos;
       at = text.find("Native model pass program refresh failed, rebuilding: ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 32u);
  // Counting from 0, name 31 is the thirty-second failure and the last one logged; name 32 is one
  // too many.
  EXPECT_TRUE(log.Contains("rebuilding: native scene material global capacity mismatch: g_vGlobal31"));
  EXPECT_FALSE(log.Contains("rebuilding: native scene material global capacity mismatch: g_vGlobal32"));
}

// The capture records the guest bytes a build read, so that a later call can tell whether they
// changed. Past its size limit it can no longer tell, and each call must build again.
TEST_F(ModelPassProgramTest, AnOverflowedCaptureRebuildsEveryCallOverTheSameProgram) {
  const auto first = Call();
  ASSERT_NE(first, nullptr);
  {
    BridgeLock lock(bridge());
    GuestReadCapture& capture = Entry().capture;
    // One byte over the limit is enough to switch the capture off.
    const std::vector<std::uint8_t> big(GuestReadCapture::kByteLimit + 1);
    capture.Append(kArea, big.data(), big.size());
    EXPECT_TRUE(capture.disabled);
    // A disabled capture does not match even though guest memory is unchanged.
    EXPECT_FALSE(capture.StillMatches(cache));
    capture.disabled = true;
  }
  const auto second = Call();
  ASSERT_NE(second, nullptr);
  // The material is new because the build ran again; the program is the old one because the build
  // found nothing different in it.
  EXPECT_NE(second, first);
  EXPECT_EQ(second->program, first->program);
}

// Retiring takes an address and a count of records, 112 bytes apart. The entries are removed so
// that other materials placed at those addresses do not meet old programs.
TEST_F(ModelPassProgramTest, RetiredMaterialsLeaveTheCache) {
  ASSERT_NE(Call(), nullptr);
  BridgeLock lock(bridge());
  NativeModelPassPrograms& programs = ModelPassProgramsLocked(bridge());
  // Indexing creates empty entries, which is enough here, as retiring goes by address.
  programs.entries[kMaterial + 112];
  programs.entries[kMaterial + 224];
  programs.entries[kMaterial + 8];
  // Two records cover offsets 0 and 112. Offset 224 is the third and stays; offset 8 lies in the
  // range but is no multiple of 112.
  RetireNativeModelPassProgramsLocked(bridge(), kMaterial, 2);
  EXPECT_EQ(programs.entries.count(kMaterial), 0u);
  EXPECT_EQ(programs.entries.count(kMaterial + 112), 0u);
  EXPECT_EQ(programs.entries.count(kMaterial + 224), 1u);
  // An owner inside a record is not a record.
  EXPECT_EQ(programs.entries.count(kMaterial + 8), 1u);
  // A hostile count walks the table, not the count.
  RetireNativeModelPassProgramsLocked(bridge(), kMaterial, 0xFFFFFFFF);
  // With the huge count the range reaches offset 224 as well. Offset 8 is still no record, so the
  // total erased is 2 + 1 = 3.
  EXPECT_EQ(programs.entries.count(kMaterial + 224), 0u);
  EXPECT_EQ(programs.erased, 3u);
}


// Random structural words, near the material's own records or anywhere:
// each call ends in a program or in one reported failure, never a crash.
TEST_F(ModelPassProgramTest, RandomMaterialWordsNeverCrash) {
  // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(53);
  // The words that steer a build: pointers, counts, shader keys, and the texture and vector
  // records. Plain constant values are left out, as they change the result but not the path.
  const std::uint32_t words[] = {kMaterial + 96, kMaterial + 104, kMaterial + 108, kPair, kPair + 4,
                                 kVertexObject, kPixelObject + 4, kTextureEntry + 4, kTextureEntry + 8,
                                 kEntries + 4, kEntries + 16, kVectors + 16, kVectors + 24, kStates};
  // Nothing is restored between rounds, so the damage adds up and later rounds meet several bad
  // words at once.
  for (std::uint64_t round = 0; round < 2000; ++round) {
    // A new tick each round, or a failure from the round before would answer without building or
    // reporting.
    Tick(100 + round);
    const std::uint32_t word = words[random() % std::size(words)];
    // About half the values are arbitrary 32-bit words; the rest point into the committed area,
    // where reads succeed and the build gets further.
    const std::uint32_t value = random() % 2 == 0 ? static_cast<std::uint32_t>(random())
                                                  : kArea + static_cast<std::uint32_t>(random() % kAreaSize);
    poker.U32(word, value);
    failures.clear();
    const auto material = Call(round % 3 == 0);
    // Null must come with exactly one report; a material must come with none or the test fails.
    EXPECT_EQ(material == nullptr, failures.size() == 1) << round;
  }
}

}  // namespace
}  // namespace qel::native::test

namespace qel::native::test {
namespace {

// Has no behaviour; the tests compare its address.
class TestSampler final : public NativeBackendSampler {};

// One constant of three registers, 48 bytes, against which values of other sizes are tried.
std::unique_ptr<ShaderBindings> MatchVertex() {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 48, {FloatVariable("g_vThree", 0, 48, kClassVector, 1, 4, 3)});
  return std::make_unique<ShaderBindings>(0, "VS", std::make_unique<FakeShaderReflection>(table));
}
// g_OnlySampled has a sampler in slot 1 but no texture, so a resource may match a shader by its
// sampler alone.
std::unique_ptr<ShaderBindings> MatchPixel() {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 16, {FloatVariable("g_vTint", 0, 16, kClassVector, 1, 4)});
  table.AddTexture("g_Texture", 0).AddSampler("g_Texture", 0).AddSampler("g_OnlySampled", 1);
  return std::make_unique<ShaderBindings>(1, "PS", std::make_unique<FakeShaderReflection>(table));
}

struct MatchCase {
  const char* what;
  // 0 for a local value, 1 for a global one; it decides which sizes are accepted.
  std::uint8_t global;
  // Size of the value offered for the 48-byte constant.
  std::size_t bytes;
  const char* error;
};

// A local value must have exactly the constant's size. A global one may be longer, and its first
// bytes are used; a shorter value is refused for both kinds.
TEST(NativeMaterialResourceMatchingTest, ValuesFitTheShadersConstantsByTheirKind) {
  const MatchCase cases[] = {
      {"local 48 for 48", 0, 48, ""},
      {"global 64 for 48 writes 48", 1, 64, ""},
      {"local 64 for 48", 0, 64, "native material shader changed register requirements"},
      {"local 32 for 48", 0, 32, "native material shader changed register requirements"},
      {"global 32 for 48", 1, 32, "native material shader changed register requirements"},
  };
  for (const MatchCase& c : cases) {
    const auto vertex = MatchVertex();
    const auto pixel = MatchPixel();
    NativeSceneMaterialProgram program;
    std::vector<std::uint8_t> bytes(c.bytes);
    // Bytes count up from 1, so a position in the image shows which source byte landed there.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
    // The second value has no constant in either shader and must be passed over without an error.
    const std::vector<NativeMaterialConstantValue> values = {
        {0, "g_vThree", bytes, c.global}, {0, "g_vUndeclared", std::vector<std::uint8_t>(16), 0}};
    EXPECT_EQ(ErrorOf([&] { MatchNativeMaterialResourcesToShaders(program, *vertex, *pixel, values, {}); }), c.error)
        << c.what;
    // The image is looked at for the accepted sizes alone, where the expected text is empty.
    if (*c.error == 0) {
      const std::uint8_t* image = vertex->ConstantBuffers()[0].image.data();
      // Words are swapped one by one: source bytes 1, 2, 3, 4 become 4, 3, 2, 1. The last word, 45
      // to 48, is turned round the same way, so byte 47 holds 45, also when the global value has
      // 64 bytes.
      EXPECT_EQ(image[0], 4) << c.what;  // the registers' first word, in host order
      EXPECT_EQ(image[47], 45) << c.what;
    }
  }
}

TEST(NativeMaterialResourceMatchingTest, TexturesAndSamplersBindByNameAndTheRestIsDropped) {
  const auto vertex = MatchVertex();
  const auto pixel = MatchPixel();
  // Two samplers, so that a mix-up between the names would show.
  TestSampler sampler, other;
  const auto texture = std::make_shared<TestTexture>();
  NativeSceneMaterialProgram program;
  // Bound before: a program without textures drops every binding.
  pixel->BindNamedTexture("g_Texture", texture);
  pixel->BindNamedSampler("g_OnlySampled", &other);
  // Matching replaces what a set had bound; bindings left from another material would otherwise
  // show up in this one's draw.
  MatchNativeMaterialResourcesToShaders(program, *vertex, *pixel, {}, {});
  EXPECT_EQ(pixel->BoundTexture("g_Texture"), nullptr);
  EXPECT_EQ(pixel->BoundSampler("g_OnlySampled"), nullptr);
  // A name the shader declares only as a sampler still binds.
  program.texture_entries = {{"g_Texture", 1, 0, {}, 0, 1, 0}, {"g_OnlySampled", 2, 1, {}, 0, 1, 0}};
  // Entries, textures and samplers go together by position, so the three lists must have the same
  // length.
  program.textures = {texture, texture};
  NativeBackendSampler* const samplers[] = {&sampler, &other};
  MatchNativeMaterialResourcesToShaders(program, *vertex, *pixel, {}, samplers);
  EXPECT_EQ(pixel->BoundTexture("g_Texture"), texture.get());
  EXPECT_EQ(pixel->BoundSampler("g_Texture"), &sampler);
  // The texture of this entry has no place in the shader and is dropped without an error, because
  // the sampler was found.
  EXPECT_EQ(pixel->BoundSampler("g_OnlySampled"), &other);
  // Counts that differ, and a name the shader has nothing of.
  EXPECT_EQ(ErrorOf([&] {
              // One sampler for two entries: refused as incomplete rather than bound in part.
              MatchNativeMaterialResourcesToShaders(program, *vertex, *pixel, {}, std::span(samplers, 1));
            }),
            "native scene material resources are incomplete");
  // Neither a texture nor a sampler has this name, so the entry matches nothing and is an error,
  // unlike an undeclared constant.
  program.texture_entries[1].name = "g_Unknown";
  EXPECT_EQ(ErrorOf([&] { MatchNativeMaterialResourcesToShaders(program, *vertex, *pixel, {}, samplers); }),
            "native material resource does not match its shader");
}

}  // namespace
}  // namespace qel::native::test

namespace qel::native::test {
namespace {

// Cached programs hold references to the back end and its textures. Releasing them must drop both,
// or they would keep the back end's objects alive.
TEST_F(ModelPassProgramTest, ReleasingTheProgramsLetsGoOfTheBackEndsObjects) {
  // The answer is a temporary that ends with this statement, which leaves the program to the
  // cache.
  ASSERT_NE(Call(), nullptr);
  const std::weak_ptr<NativeBackendTexture> texture = texture_;
  // With the fixture's and the registry's references gone, the cached program is the texture's
  // last owner.
  texture_.reset();
  BridgeLock lock(bridge());
  ResourcesLocked(bridge()).registries.textures.clear();
  EXPECT_FALSE(texture.expired());
  // Counted after the build, so it includes the program's reference next to the fixture's and the
  // bridge's.
  const long backend_owners = backend_.use_count();
  ReleaseNativeModelPassProgramsLocked(bridge());
  EXPECT_TRUE(texture.expired());
  // Exactly one reference goes, the program's; the bridge keeps its own.
  EXPECT_EQ(backend_.use_count(), backend_owners - 1);
}

}  // namespace
}  // namespace qel::native::test
