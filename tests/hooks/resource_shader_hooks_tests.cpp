/*
 * Runs the guest's shader set creation and owner release through the hook table and checks what
 * the native side keeps. Prepare writes a shader set, a table of compiled handles and an owner
 * record into guest memory, and Create then calls the hook with the owner in r3 and the set in r4.
 * Results are read back from the shader registry under the bridge lock, from the guest call
 * counters and from the captured log. Two plain tests at the side cover the worker thread count
 * and the reversed depth rewrite of the demo's static shader.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_records_static_shaders.h"
#include "hooks/resource_hooks_test_table.h"
#include "native_graphics/shaders/native_effect_rewrites.h"
#include "test_support/log_capture.h"

namespace qel::native::resource_test {
namespace {

// The log lines print this owner as 0x40000100, so kData is 0x40000000 and kSet lies at
// 0x40001000.
constexpr std::uint32_t kOwnerA = kData + 0x100;
constexpr std::uint32_t kOwnerB = kData + 0x200;
constexpr std::uint32_t kSet = kData + 0x1000;
// Sits 0xFF000 bytes above the set, because the largest set written here has 4097 entries and
// grows upwards from kSet.
constexpr std::uint32_t kCompiled = kData + 0x100000;
// Defines vs_main alone, yet entries called a, p0 or ps_main are expected to register: the tests
// steer the outcome by entry name, not by this text.
constexpr const char* kHlsl = "float4 vs_main() : POSITION { return 0; }";

class ShaderHooksTest : public ResourceHooksTest {
 protected:
  // The set and the owner record the guest routine would have left.
  void Prepare(std::uint32_t owner, const std::vector<GuestShaderSetEntry>& entries,
               const std::vector<GuestCompiledShader>& compiled_shaders, std::uint32_t compiled_at = kCompiled) {
    // Each call overwrites the one set at kSet, so a test that damages the set has to do it after
    // Prepare.
    Put(kSet, BuildShaderSet(kHlsl, entries));
    Put(compiled_at, BuildCompiledShaderTable(compiled_shaders));
    // The hook finds the handles through the owner record: the table's address at offset 0 and its
    // entry count at offset 8.
    StoreU32(base(), owner, compiled_at);
    StoreU32(base(), owner + 8, static_cast<std::uint32_t>(compiled_shaders.size()));
  }
  PPCContext Create(std::uint32_t owner) {
    PPCContext ctx{};
    ctx.r3.u64 = owner;
    ctx.r4.u64 = kSet;
    return Call(kGuestCreateShaderSet, ctx);
  }
  // Gives 0 for an unknown handle, which no owner used here equals. It takes the bridge lock
  // itself, so the tests call it before they take their own.
  std::uint32_t OwnerOf(std::uint32_t handle) {
    BridgeLock lock(BridgeInstance());
    const auto found = Registries().shaders.find(handle);
    return found == Registries().shaders.end() ? 0 : found->second.owner;
  }
  std::size_t Resident() {
    BridgeLock lock(BridgeInstance());
    return Registries().shaders.size();
  }
};

TEST_F(ShaderHooksTest, ASetTheGuestRefusedRegistersNothing) {
  Prepare(kOwnerA, {{0, "vs_main", "vs_3_0"}}, {{0, 0x7001}});
  // The whole register is nonzero, so a hook that tested all of r3 instead of its low byte would
  // register the set here.
  Guest::result = 0x100;  // only the low byte counts
  qel::test::LogCapture log;
  Create(kOwnerA);
  EXPECT_EQ(Guest::calls[0].load(), 1);
  EXPECT_EQ(Resident(), 0u);
  EXPECT_EQ(compiled.load(), 0);
  EXPECT_FALSE(log.Contains("guest shaders registered")) << log.Text();
}

TEST_F(ShaderHooksTest, RegistersEachEntryWithBothVariantsOfAVertexShader) {
  Prepare(kOwnerA, {{0, "vs_main", "vs_3_0"}, {1, "ps_main", "ps_3_0"}}, {{0, 0x7001}, {1, 0x7002}});
  qel::test::LogCapture log;
  const PPCContext after = Create(kOwnerA);
  EXPECT_EQ(after.r3.u64, 1u) << "the guest's result stays";
  EXPECT_EQ(compiled.load(), 3) << "vertex: plain and reversed; pixel: plain";
  EXPECT_EQ(OwnerOf(0x7001), kOwnerA);
  EXPECT_EQ(OwnerOf(0x7002), kOwnerA);
  EXPECT_TRUE(log.Contains("Native shader bridge: owner=0x40000100, 2 guest shaders registered, 2 resident"))
      << log.Text();
  // The differing layout is only reported. Both handles were still registered above, the vertex
  // shader among them.
  EXPECT_TRUE(log.Contains("Native shader bridge: reversed variant of vs_main reflects a different constant layout"));
}

// A reversed-depth variant that does not compile leaves the plain variant
// in its place, said once; the shader is not lost.
TEST_F(ShaderHooksTest, AReversedVariantThatDoesNotCompileLeavesThePlainOne) {
  Prepare(kOwnerA, {{0, "flat_vs", "vs_3_0"}, {1, "ps_main", "ps_3_0"}}, {{0, 0x7001}, {1, 0x7002}});
  qel::test::LogCapture log;
  Create(kOwnerA);
  EXPECT_EQ(compiled.load(), 4) << "vertex: plain, reversed refused, plain again; pixel: plain";
  EXPECT_EQ(OwnerOf(0x7001), kOwnerA);
  EXPECT_EQ(OwnerOf(0x7002), kOwnerA);
  EXPECT_TRUE(log.Contains("Native shader bridge: reversed variant of flat_vs not compiled, the plain variant stands "
                           "in: cannot wrap flat_vs"))
      << log.Text();
}

// Checks both sides of the limit: 4096 entries register in full, 4097 register none.
TEST_F(ShaderHooksTest, AcceptsAtMost4096Shaders) {
  struct Case {
    std::uint32_t count;
    std::size_t resident;
    bool refused;
  };
  for (const Case& test : {Case{4096, 4096, false}, Case{4097, 0, true}}) {
    SCOPED_TRACE(test.count);
    std::vector<GuestShaderSetEntry> entries;
    std::vector<GuestCompiledShader> shaders;
    // Pixel shaders only, as a vertex shader would add a reversed variant to the work. Every
    // handle differs, since a repeated one would refuse the whole set.
    for (std::uint32_t index = 0; index < test.count; ++index) {
      entries.push_back({1, fmt::format("p{}", index), "ps_3_0"});
      shaders.push_back({1, 0x10000 + index});
    }
    Guest::Reset();
    Prepare(kOwnerA, entries, shaders);
    qel::test::LogCapture log;
    Create(kOwnerA);
    EXPECT_EQ(Guest::calls[0].load(), 1);
    // The second case uses the same owner and still expects 0, although the first left 4096
    // shaders. A refused set therefore also costs the owner its earlier registrations.
    EXPECT_EQ(Resident(), test.resident);
    EXPECT_EQ(log.Contains("Native shader bridge: invalid guest shader count"), test.refused) << log.Text();
  }
}

// A handle repeated within one set refuses all of it, the first entry included. The same handle
// arriving in another owner's set is a move instead, as the next test shows.
TEST_F(ShaderHooksTest, ADuplicateHandleRegistersNothing) {
  Prepare(kOwnerA, {{1, "a", "ps_3_0"}, {1, "b", "ps_3_0"}}, {{1, 0x7001}, {1, 0x7001}});
  qel::test::LogCapture log;
  Create(kOwnerA);
  EXPECT_EQ(Resident(), 0u);
  EXPECT_TRUE(log.Contains("Native shader bridge: duplicate guest shader handle")) << log.Text();
}

TEST_F(ShaderHooksTest, AHandleMovesToItsNewOwnerAndResetsTheDrawCaches) {
  Prepare(kOwnerA, {{1, "a", "ps_3_0"}, {1, "b", "ps_3_0"}}, {{1, 0x7001}, {1, 0x7002}});
  Create(kOwnerA);
  // Read after A's set is in place, so that the differences below count B's creation alone.
  std::uint64_t resets = 0;
  std::uint64_t generation = 0;
  {
    BridgeLock lock(BridgeInstance());
    resets = Registries().draw_shader_cache.pair_resets;
    generation = Registries().shader_generation;
  }
  // B's table goes 0x1000 bytes higher so that A's table and owner record stay as they were.
  Prepare(kOwnerB, {{1, "a", "ps_3_0"}}, {{1, 0x7001}}, kCompiled + 0x1000);
  Create(kOwnerB);
  EXPECT_EQ(OwnerOf(0x7001), kOwnerB);
  EXPECT_EQ(OwnerOf(0x7002), kOwnerA) << "A's other handle stays";
  BridgeLock lock(BridgeInstance());
  // Forgetting B (nothing there) and the taken handle each reset the pair.
  EXPECT_EQ(Registries().draw_shader_cache.pair_resets, resets + 2);
  // The generation moves in step with the resets, so anything comparing it notices both changes.
  EXPECT_EQ(Registries().shader_generation, generation + 2);
}

TEST_F(ShaderHooksTest, ReportsTheFirstFailingEntryAndRegistersNothing) {
  // Four workers for three jobs, so bad_second may fail before bad_first. The reported failure
  // must follow the order of the set, not the order of finishing.
  FLAGS_qel_native_shader_workers_storage_() = 4;
  Prepare(kOwnerA, {{1, "good", "ps_3_0"}, {1, "bad_first", "ps_3_0"}, {1, "bad_second", "ps_3_0"}},
          {{1, 0x7001}, {1, 0x7002}, {1, 0x7003}});
  qel::test::LogCapture log;
  Create(kOwnerA);
  EXPECT_EQ(compiled.load(), 3) << "every job finished before the rethrow";
  EXPECT_EQ(Resident(), 0u);
  EXPECT_TRUE(log.Contains("Native shader bridge: cannot compile bad_first")) << log.Text();
  EXPECT_FALSE(log.Contains("bad_second"));
  EXPECT_EQ(NativeShaderPoolThreadsForTest(), 4);
}

// With -1 the cases fit one thread fewer than the hardware has, up to 8: 2 gives 1, 4 gives 3, 16
// gives 8. Other options are taken as they are, even 5 on 2 hardware threads or 0 for none, but
// 100 is cut to 64.
TEST(ShaderWorkerThreads, FollowTheOption) {
  struct Case {
    std::int32_t option;
    unsigned hardware;
    unsigned threads;
  };
  for (const Case& test :
       {Case{-1, 2, 1}, Case{-1, 16, 8}, Case{-1, 4, 3}, Case{100, 16, 64}, Case{0, 16, 0}, Case{5, 2, 5}}) {
    EXPECT_EQ(NativeShaderWorkerThreads(test.option, test.hardware), test.threads)
        << test.option << " " << test.hardware;
  }
}

TEST_F(ShaderHooksTest, BadSetsAreRefusedWithTheirMessageAndChangeNoRegistry) {
  struct Case {
    const char* name;
    void (*corrupt)(std::uint8_t* base);
    const char* message;
  };
  // Each case damages one word or string of a valid set. The two offsets leave the 32-bit address
  // space: 0x40001000 + 0xC0000000 is 0x100001000, and 0x40001000 + 0xFFFFFFF0 is 0x140000FF0.
  const Case cases[] = {
      {"garbage count", [](std::uint8_t* b) { StoreU32(b, kSet + 16, 0xFFFFFFFF); }, "invalid guest shader count"},
      {"stage 7", [](std::uint8_t* b) { StoreU32(b, kSet + 0x20, 7); }, "invalid guest shader stage"},
      {"table past 2^32", [](std::uint8_t* b) { StoreU32(b, kSet + 20, 0xC0000000); },
       "guest shader reference overflow"},
      {"source past 2^32", [](std::uint8_t* b) { StoreU32(b, kSet + 4, 0xFFFFFFF0); },
       "guest shader reference overflow"},
      {"unterminated name",
       [](std::uint8_t* b) {
         // The name's offset is stored at 4 in the entry and counts from the entry's start at kSet
         // + 0x20. The loop then overwrites the terminating zero along with the name.
         const std::uint32_t name = kSet + 0x20 + LoadU32(b, kSet + 0x24);
         for (std::uint32_t i = 0; i < 300; ++i) PPCHostAddress(b, name)[i] = 'x';
       },
       "unterminated guest shader string"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Another owner's shaders are there before.
    Prepare(kOwnerB, {{1, "kept", "ps_3_0"}}, {{1, 0x7100}}, kCompiled + 0x1000);
    {
      PPCContext ctx{};
      ctx.r3.u64 = kOwnerB;
      ctx.r4.u64 = kSet;
      Call(kGuestCreateShaderSet, ctx);
    }
    Prepare(kOwnerA, {{1, "ps_main", "ps_3_0"}}, {{1, 0x7001}});
    test.corrupt(base());
    // Clears the count left by B's creation, so the single call expected below is A's. The
    // registry keeps B's shader across this reset.
    Guest::Reset();
    qel::test::LogCapture log;
    Create(kOwnerA);
    EXPECT_EQ(Guest::calls[0].load(), 1) << "the guest routine runs once";
    EXPECT_EQ(Resident(), 1u);
    EXPECT_EQ(OwnerOf(0x7100), kOwnerB);
    EXPECT_TRUE(log.Contains(std::string("Native shader bridge: ") + test.message)) << log.Text();
  }
}

TEST_F(ShaderHooksTest, ABadOwnerRecordIsRefused) {
  struct Case {
    const char* name;
    std::vector<GuestCompiledShader> compiled_shaders;
    std::uint32_t count;
    const char* message;
  };
  // The set always holds one pixel entry of stage 1. The cases claim two compiled shaders, give
  // the one shader stage 0, or give it handle 0.
  const Case cases[] = {
      {"count", {{1, 0x7001}}, 2, "guest compiled shader count mismatch"},
      {"stage", {{0, 0x7001}}, 1, "guest compiled shader stage mismatch"},
      {"null handle", {{1, 0}}, 1, "guest compiled shader handle is null"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Prepare(kOwnerA, {{1, "ps_main", "ps_3_0"}}, test.compiled_shaders);
    // Replaces the count that Prepare derived from the table, which is 1 in every case.
    StoreU32(base(), kOwnerA + 8, test.count);
    qel::test::LogCapture log;
    Create(kOwnerA);
    EXPECT_EQ(Resident(), 0u);
    EXPECT_TRUE(log.Contains(std::string("Native shader bridge: ") + test.message)) << log.Text();
  }
}

TEST_F(ShaderHooksTest, ReleasingAnOwnerForgetsItsShaders) {
  Prepare(kOwnerA, {{1, "a", "ps_3_0"}, {1, "b", "ps_3_0"}}, {{1, 0x7001}, {1, 0x7002}});
  Create(kOwnerA);
  qel::test::LogCapture log;
  PPCContext ctx{};
  ctx.r3.u64 = kOwnerA;
  Call(kGuestReleaseShaderOwner, ctx);
  EXPECT_EQ(Guest::calls[1].load(), 1);
  EXPECT_EQ(Resident(), 0u);
  EXPECT_TRUE(log.Contains("Native shader bridge: released 2 shaders for owner=0x40000100")) << log.Text();
  // A second release finds nothing left to forget. The search below starts one character past the
  // first match, so it succeeds only if the line was logged twice.
  Call(kGuestReleaseShaderOwner, ctx);
  EXPECT_EQ(log.Text().find("released 2 shaders", log.Text().find("released 2 shaders") + 1), std::string::npos);
}

// With the bridge flag off the hook must pass straight through: no compile, no registration, one
// guest call.
TEST_F(ShaderHooksTest, GateClosedOnlyTheGuestRoutineRuns) {
  FLAGS_qel_native_shader_bridge_storage_() = false;
  Prepare(kOwnerA, {{1, "a", "ps_3_0"}}, {{1, 0x7001}});
  Create(kOwnerA);
  EXPECT_EQ(Guest::calls[0].load(), 1);
  EXPECT_EQ(Resident(), 0u);
  EXPECT_EQ(compiled.load(), 0);
}

// The demo's static vertex shader is drawn with the reversed depth
// convention, so its variant must be one the rewrite makes.
TEST(DemoStaticShader, TakesTheReversedDepthRewrite) {
  // Hands the text back unchanged, so the rewrite works on the demo source exactly as written.
  const NativePreprocess unchanged = [](const std::string& text) -> std::optional<std::string> { return text; };
  const ReversedDepthSource reversed = RewriteForReversedDepth(kDemoStaticShaderSource, 0, "StaticVS", unchanged);
  EXPECT_EQ(reversed.entry, "qel_native_reversed_depth_entry");
  // Replacing z by w - z mirrors the depth after the divide: z = 1 with w = 4 becomes 3, so depth
  // 0.25 turns into 0.75.
  EXPECT_NE(reversed.source.find("qel_native_result.position.z=qel_native_result.position.w-qel_native_result.position.z"),
            std::string::npos)
      << reversed.source;
}

}  // namespace
}  // namespace qel::native::resource_test
