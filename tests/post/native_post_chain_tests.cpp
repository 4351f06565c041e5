// The native post chain: its step list and return addresses, and the chain
// loop and bloom quad overrides over a guest function table of stand-ins
// that log each call with its link register, on the process bridge's
// registered targets and shaders.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/frame/native_frame_flags.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/post/native_post_chain.h"
#include "native_graphics/hooks/post/native_post_chain_observers.h"
#include "native_graphics/hooks/post/native_post_finish_stage.h"
#include "native_graphics/hooks/post/post_chain_overrides.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/post/native_post_chain_recorder.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "post/post_guest_records.h"
#include "test_support/guest_test_image.h"
#include "test_support/log_capture.h"
#include "test_support/recorded_draw_fakes.h"

namespace qel::native::test {
namespace {

// Base of six shader pair records, one for a technique, spaced 0x40 apart. They take 0x180 bytes,
// so they end well before the 2D object at +0x3A000.
constexpr std::uint32_t kPairs = kArena + 0x38000;
constexpr std::uint32_t k2DObject = kArena + 0x3A000;
// The two shader addresses serve as keys: they are written into the pair records and registered in
// the bridge's shader registry. The fixture commits no guest memory at them.
constexpr std::uint32_t kVertexShader = 0x82100100;
constexpr std::uint32_t kPixelShader = 0x82100180;
constexpr std::uint32_t kStack = 0x40100000;
// Deliberately not a multiple of 16, so that a frame built below it has to round down first.
// 0x40108008 becomes 0x40108000 before the frame size is taken off.
constexpr std::uint32_t kStackTop = kStack + 0x8008;

struct GuestCall {
  std::uint32_t address = 0;
  std::uint32_t link = 0;
  std::uint32_t r1 = 0;
  std::uint32_t r3 = 0;
  std::uint32_t r5 = 0;
  std::uint32_t r6 = 0;
  std::string name;
};

std::vector<GuestCall> g_calls;
std::function<void(std::uint32_t, PPCContext&, std::uint8_t*)> g_on_call;

// The address is a template parameter because the table's function signature has no room for it:
// every instantiation is a separate function that knows which guest address it stands for.
template <std::uint32_t Address>
void StandIn(PPCContext& ctx, std::uint8_t* base) {
  GuestCall call{Address, static_cast<std::uint32_t>(ctx.lr), ctx.r1.u32, ctx.r3.u32, ctx.r5.u32, ctx.r6.u32, {}};
  if (Address == kGuestPostVectorSetter || Address == kGuestPostTextureSetter || Address == kGuestPostSamplerSetter) {
    call.name = ReadGuestParameterName(GuestReader(base), ctx.r4.u32);
  }
  // The call is logged before the hook runs, so the log still shows it when the hook makes a later
  // step fail.
  g_calls.push_back(call);
  if (g_on_call) g_on_call(Address, ctx, base);
}

// The guest finish stage: the chain loop for its owner, then the bloom.
void FinishStage(PPCContext& ctx, std::uint8_t* base) {
  // Both calls work on copies of the context, so registers changed by the loop do not reach the
  // bloom call and r1 and r3 start as the caller set them.
  PPCContext loop = ctx;
  // The loop is called through the function table, so an installed override takes the call first.
  // r3 still holds the owner passed to the finish stage.
  CallGuestAddress(loop, base, kGuestPostChainLoop, 0x820B0CF0);
  PPCContext bloom = ctx;
  bloom.r3.u64 = k2DObject;
  // The link is what marks this as the finish stage's own bloom call. The bloom override leaves a
  // call with another link to the guest function.
  CallGuestAddress(bloom, base, kGuestPostBloomQuad, kGuestPostBloomCall);
}

kuv::PPCImageInfo Image() {
  static const PPCFuncMapping kFunctions[] = {{0x820B0B80, &FinishStage},
                                              {kGuestPostChainLoop, &StandIn<kGuestPostChainLoop>},
                                              {kGuestPostBloomQuad, &StandIn<kGuestPostBloomQuad>},
                                              {kGuestPost2DQuad, &StandIn<kGuestPost2DQuad>},
                                              {kGuestPostTechniqueStep, &StandIn<kGuestPostTechniqueStep>},
                                              {kGuestPostVectorSetter, &StandIn<kGuestPostVectorSetter>},
                                              {kGuestPostTextureSetter, &StandIn<kGuestPostTextureSetter>},
                                              {kGuestPostSamplerSetter, &StandIn<kGuestPostSamplerSetter>},
                                              {kGuestPostTargetBegin, &StandIn<kGuestPostTargetBegin>},
                                              {kGuestPostTargetEnd, &StandIn<kGuestPostTargetEnd>},
                                              {0, nullptr}};
  return qel::test::GuestTestImage(kFunctions);
}

// Writes guest records into the runtime's memory, in the shape that WritePostOwner expects of a
// writer. Words go in big-endian, as the guest stores them.
struct RuntimeWriter {
  kuv::memory::Memory& memory;
  std::uint8_t* At(std::uint32_t address) { return memory.TranslateVirtual(address); }
  void U32(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(At(address), value); }
  void U8(std::uint32_t address, std::uint8_t value) { *At(address) = value; }
  // The float's bits go through U32 and so are swapped as a word: 1.0f is 0x3F800000 and lands as
  // the bytes 3F 80 00 00.
  void F32(std::uint32_t address, float value) { U32(address, std::bit_cast<std::uint32_t>(value)); }
  // Copies the characters without a terminating zero. A reader that looks for one depends on the
  // byte already in memory after the text.
  void Text(std::uint32_t address, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) U8(address + static_cast<std::uint32_t>(i), text[i]);
  }
};

// Hands out test objects in place of GPU resources, so that native surfaces can be made without a
// device. The descriptions and initial bytes are ignored.
class ChainTestBackend final : public testing::FakeRenderBackend {
 public:
  std::unique_ptr<NativeBackendRenderTarget> CreateRenderTarget(const NativeBackendTextureDesc&) override {
    return std::make_unique<testing::TestColourTarget>();
  }
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc&, NativeByteSpan) override {
    return std::make_unique<testing::TestTexture>();
  }
};

class NativePostChainTest : public ::testing::Test {
 protected:
  // The order matters. The function table must exist before overrides are installed in it, the
  // pages must be committed before WriteGuest fills them, and RegisterNatively comes last because
  // it reads the records that WriteGuest wrote.
  void SetUp() override {
    ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory, Image()));
    ASSERT_TRUE(InstallPostChainOverrides());
    Commit(kArena, kArenaSize);
    Commit(kStack, 0x10000);
    // Two pages of guest globals. The second holds the word at 0x8257C034 that points to the 2D
    // object.
    for (std::uint32_t page : {0x8257B000u, 0x8257C000u}) Commit(page, 0x1000);
    ResetNativeOverridesStoppedForTest();
    ResetPostFinishStageForTest();
    g_calls.clear();
    g_on_call = nullptr;
    FLAGS_qel_native_host_storage_() = true;
    FLAGS_qel_native_seam_draws_storage_() = true;
    FLAGS_qel_native_post_finish_storage_() = true;
    // The target begin is a stand-in here: the bridge's target stack stays.
    FLAGS_qel_native_shader_bridge_storage_() = true;
    WriteGuest();
    RegisterNatively();
  }
  // Undoes state that outlives the fixture: flags, the thread's frame flags, the hook, the
  // bridge's resources and the function table.
  void TearDown() override {
    FLAGS_qel_native_post_finish_storage_() = false;
    FLAGS_qel_native_host_storage_() = false;
    FLAGS_qel_native_shader_bridge_storage_() = false;
    // Tests of a repeated scene set this to false for the thread. Left so, later tests on the same
    // thread would also run as repeated scenes.
    ThisThreadFrameFlags().frame_advances = true;
    g_on_call = nullptr;
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      // The registered surfaces were made with this fixture's backend_. Replacing the resources
      // here drops them while that backend is still alive.
      bridge.resources = MakeBridgeResources();
    }
    ResetPostFinishStageForTest();
    kuv::runtime::ShutdownFunctionTable();
  }
  // Reserves and commits in one step, at a fixed address, since the records and code under test
  // use absolute guest addresses.
  void Commit(std::uint32_t address, std::uint32_t size) {
    ASSERT_TRUE(memory.LookupHeap(address)->AllocFixed(
        address, size, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
        kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
  }
  std::uint8_t* base() { return memory.virtual_membase(); }
  void WriteGuest() {
    RuntimeWriter w{memory};
    // Two second-pyramid entries make a plan of eleven passes, which the pass indices and step
    // counts in these tests rely on.
    WritePostOwner(w, 2);
    // Links a shader pair to each of the six techniques through two levels of pointers. For k = 1
    // the pair is at kPairs + 0x40, its first word leads to kPairs + 0x50, where the vertex shader
    // stands, and its second to kPairs + 0x60, with the pixel shader four bytes further on at
    // kPairs + 0x64.
    for (std::uint32_t k = 0; k < 6; ++k) {
      const std::uint32_t technique = kTechniques + kTechniqueSize * k;
      const std::uint32_t pair = kPairs + 0x40 * k;
      w.U32(technique + 0x6C, pair);
      w.U32(pair, pair + 0x10);
      w.U32(pair + 0x10, kVertexShader);
      w.U32(pair + 4, pair + 0x20);
      w.U32(pair + 0x24, kPixelShader);
    }
    w.U32(kGuestPost2DObjectWord, k2DObject);
    // The smallest 2D object that passes the preflight: +0x1C leads to the record at +0x100, whose
    // second word names the declaration record, and +0x20 gives the list's end. The declaration at
    // +0x300 must differ from the end at +0x200, or the preflight refuses the object.
    w.U32(k2DObject + 0x1C, k2DObject + 0x100);
    w.U32(k2DObject + 0x20, k2DObject + 0x200);
    w.U32(k2DObject + 0x104, k2DObject + 0x300);
  }
  // Reads the finish input back from guest memory, so the expectations follow what WriteGuest
  // wrote. The live tone is left at its defaults.
  PostFinishInput Input() {
    return ReadGuestPathFinishInput(GuestReader(base(), &memory), kOwner, PostLiveTone{});
  }
  // Registers a native surface for every planned target with the texture and extent the plan
  // names, because the preflight compares both. Calling it again puts back entries that a test
  // erased or changed.
  void RegisterNatively() {
    const PostFinishInput input = Input();
    std::vector<PostTarget> targets(input.first.begin(), input.first.end());
    targets.insert(targets.end(), input.second.begin(), input.second.end());
    targets.push_back(input.blur);
    targets.push_back(input.blur_vertical);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    for (const PostTarget& t : targets) {
      // insert_or_assign replaces an entry already there; a plain insert would keep the altered
      // one.
      registries.render_targets.insert_or_assign(
          t.address, NativeRenderTargetEntry{t.texture, t.address + 1,
                                             NativeRenderSurface(backend_, static_cast<std::uint32_t>(t.width),
                                                                 static_cast<std::uint32_t>(t.height), 10, 1)});
    }
    // Indexing creates a default entry when none exists. Being registered is enough for the
    // chain's shader check here.
    registries.shaders[kVertexShader];
    registries.shaders[kPixelShader];
  }
  // Runs the finish stage as the guest would, by its address in the function table. r1 can be
  // given to try stacks that leave too little room for the chain's frame.
  void Finish(std::uint32_t r1 = kStackTop) {
    PPCContext ctx{};
    ctx.r1.u64 = r1;
    ctx.r3.u64 = kOwner;
    kuv::runtime::ResolveIndirectFunction(0x820B0B80)(ctx, base());
  }
  std::size_t Count(std::uint32_t address) const {
    return static_cast<std::size_t>(
        std::count_if(g_calls.begin(), g_calls.end(), [&](const GuestCall& c) { return c.address == address; }));
  }
  // Builds the expected passes with the same planner that the override uses, from the current
  // guest records. Tests that change those records take the passes first.
  std::vector<PostPlannedPass> Passes() { return BuildPostFinishPlan(Input()).passes; }

  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  // Takes references to memory and exports, so it has to be declared after them: members are
  // constructed in order of declaration and destroyed in reverse.
  kuv::system::KernelState kernel{nullptr, memory, exports};
  ChainTestBackend backend_;
};

// Two second-pyramid entries: five Downsample, Mono, DownsampleTone, Tone,
// BlurH, BlurV and the Bloom.
TEST_F(NativePostChainTest, ElevenPassesGiveSixtyNineStepsOfWhichTheLoopIssuesSixtyTwo) {
  const std::vector<PostPlannedPass> passes = Passes();
  ASSERT_EQ(passes.size(), 11u);
  PostChainState state;
  state.passes = passes;
  state.steps = BuildPostChainSteps(passes);
  // Five Downsample passes of six steps give 30, DownsampleTone has 7, and Mono, Tone, BlurH and
  // BlurV share 25. That makes 62, and the Bloom's 7 bring it to 69.
  EXPECT_EQ(state.steps.size(), 69u);
  const PostChainCallSites sites = PrepareChainCallSites(state);
  EXPECT_EQ(sites.count, 62u);
  ASSERT_EQ(sites.return_addresses.size(), 62u);
  // The first Downsample pass: begin, two setters, technique, quad, end.
  const std::uint32_t first[] = {0x820B02F4, 0x820B0454, 0x820B047C, 0x820B048C, 0x820B04A4, 0x820B04AC};
  for (std::size_t h = 0; h < 6; ++h) EXPECT_EQ(sites.return_addresses[h], first[h]) << h;
  // The Bloom pass's setters and technique step are the guest's own.
  for (std::size_t h = 62; h < 69; ++h) {
    const PostChainStep& step = state.steps[h];
    EXPECT_EQ(step.pass, 10u);
    // Within the Bloom pass the guest flag is clear for the quad alone, the one step that the
    // native side issues there.
    EXPECT_EQ(step.guest, step.kind != PostChainStepKind::Quad) << h;
  }
  EXPECT_EQ(sites.return_addresses[61], 0x820B099C);  // BlurV's end
}

// A pass or step kind outside the table gives 0, while a known pass kind asked for a setter past
// its last one throws. A caller can thus get 0 without an exception.
TEST_F(NativePostChainTest, TheReturnAddressTableAndItsEdges) {
  EXPECT_EQ(PostChainReturnAddress(PostPassKind::Tone, PostChainStepKind::SetParameter, 2), 0x820B062Cu);
  EXPECT_EQ(PostChainReturnAddress(PostPassKind::BlurH, PostChainStepKind::Quad, 0), 0x820B089Cu);
  // The Bloom's address is the one that its native quad call carries as link in the native frame
  // test.
  EXPECT_EQ(PostChainReturnAddress(PostPassKind::Bloom, PostChainStepKind::EndTarget, 0), 0x821A8FE4u);
  EXPECT_EQ(PostChainReturnAddress(static_cast<PostPassKind>(7), PostChainStepKind::BeginTarget, 0), 0u);
  EXPECT_EQ(PostChainReturnAddress(PostPassKind::Mono, static_cast<PostChainStepKind>(5), 0), 0u);
  // Caught by hand so that the message can be compared; ADD_FAILURE covers the path on which
  // nothing is thrown.
  try {
    PostChainReturnAddress(PostPassKind::Downsample, PostChainStepKind::SetParameter, 2);
    ADD_FAILURE() << "a third Downsample setter";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Downsample has no setter 2");
  }
}

// The loop's frame has fixed room for a setter's name and values. The cases stand on both sides of
// the limits: 63 characters fit and 64 do not, 60 floats fit and 61 do not, 6 floats are one
// float4 and a half, and a sampler takes exactly one value.
TEST_F(NativePostChainTest, SettersMustFitTheLoopsFrame) {
  struct Case {
    const char* label;
    std::function<void(PostBinding&)> change;
    bool fits;
  };
  const Case cases[] = {
      {"a name of 63", [](PostBinding& b) { b.name = std::string(63, 'n'); }, true},
      {"a name of 64", [](PostBinding& b) { b.name = std::string(64, 'n'); }, false},
      {"15 float4s",
       [](PostBinding& b) {
         b.kind = PostBindingKind::Constant;
         b.values.assign(60, 0);
       },
       true},
      {"61 floats",
       [](PostBinding& b) {
         b.kind = PostBindingKind::Constant;
         b.values.assign(61, 0);
       },
       false},
      {"6 floats",
       [](PostBinding& b) {
         b.kind = PostBindingKind::Constant;
         b.values.assign(6, 0);
       },
       false},
      {"a sampler of two values",
       [](PostBinding& b) {
         b.kind = PostBindingKind::Sampler;
         b.values.assign(2, 0);
       },
       false},
  };
  for (const Case& c : cases) {
    PostChainState state;
    // Passes are built anew for each case, and the change is made before the steps are derived, so
    // no case sees another's binding.
    state.passes = Passes();
    c.change(state.passes[3].bindings[0]);
    state.steps = BuildPostChainSteps(state.passes);
    try {
      PrepareChainCallSites(state);
      // Reached when nothing was thrown, so the case must be one that fits. The handler below
      // checks the opposite.
      EXPECT_TRUE(c.fits) << c.label;
    } catch (const PostFinishRefusal& refusal) {
      EXPECT_FALSE(c.fits) << c.label;
      EXPECT_EQ(refusal.reason(), PostFallbackReason::Plan) << c.label;
      EXPECT_NE(std::string(refusal.what()).find("does not fit the loop's frame"), std::string::npos) << c.label;
    }
  }
}

TEST_F(NativePostChainTest, AHeldPassLosesItsSevenStepsAndOnlyAChainPassCanBeHeld) {
  const std::vector<PostPlannedPass> passes = Passes();
  const std::vector<PostChainStep> steps = BuildPostChainSteps(passes);
  // Pass 6 is the DownsampleTone pass: begin, three setters, technique, quad and end. 69 steps
  // less these 7 leave 62.
  EXPECT_EQ(DropHeldPassSteps(passes, steps, 6).size(), 62u);
  // Pass 10 is the Bloom, which is drawn by its own override and not by the chain loop, so holding
  // it is an error.
  EXPECT_THROW(DropHeldPassSteps(passes, steps, 10), std::runtime_error);
}

TEST_F(NativePostChainTest, ANativeFrameIssuesTheChainFromItsFrameAtTheGuestLoopsAddresses) {
  qel::test::LogCapture log;
  Finish();
  EXPECT_EQ(Count(kGuestPostChainLoop), 0u);
  EXPECT_EQ(Count(kGuestPostBloomQuad), 0u);
  // 62 chain calls and the bloom's quad.
  ASSERT_EQ(g_calls.size(), 63u);
  // The stack pointer is rounded down to 16 and lowered by 0x200: 0x40108008 becomes 0x40108000,
  // then 0x40107E00.
  const std::uint32_t frame = (kStackTop & ~0xFu) - 0x200;
  // The first word of the new frame holds the caller's stack pointer, the back chain by which a
  // guest stack is walked.
  EXPECT_EQ(kuv::LoadBE32(memory.TranslateVirtual(frame)), kStackTop);
  const std::vector<PostPlannedPass> passes = Passes();
  EXPECT_EQ(g_calls[0].address, kGuestPostTargetBegin);
  EXPECT_EQ(g_calls[0].link, 0x820B02F4u);
  EXPECT_EQ(g_calls[0].r3, passes[0].target_address);
  EXPECT_EQ(g_calls[0].r1, frame);
  // Indexed by the binding's kind, so the order here has to follow the values of PostBindingKind:
  // constant, texture, sampler.
  const std::uint32_t setters[] = {kGuestPostVectorSetter, kGuestPostTextureSetter, kGuestPostSamplerSetter};
  for (std::size_t j = 0; j < 2; ++j) {
    const PostBinding& binding = passes[0].bindings[j];
    EXPECT_EQ(g_calls[1 + j].address, setters[static_cast<std::size_t>(binding.kind)]) << j;
    EXPECT_EQ(g_calls[1 + j].name, binding.name) << j;
  }
  // Index 4 follows from the first pass's order: begin at 0, setters at 1 and 2, technique at 3,
  // quad at 4 and end at 5.
  EXPECT_EQ(g_calls[4].address, kGuestPost2DQuad);
  EXPECT_EQ(g_calls[4].r3, k2DObject);
  // The quad is passed by address and lies inside the chain's own frame, 0x70 above its start.
  EXPECT_EQ(g_calls[4].r5, frame + 0x70);
  EXPECT_EQ(g_calls[4].r6, 1u);
  EXPECT_EQ(g_calls[5].address, kGuestPostTargetEnd);
  const GuestCall& bloom = g_calls.back();
  EXPECT_EQ(bloom.address, kGuestPost2DQuad);
  EXPECT_EQ(bloom.link, 0x821A8FE4u);
  const PostFinishStageCounters c = PostFinishStats().Snapshot();
  EXPECT_EQ(c.native_frames, 1u);
  EXPECT_EQ(c.native_bloom, 1u);
  // The stand-in begin never marks a native surface written.
  EXPECT_EQ(c.uninitialized_targets, 10u);
  EXPECT_TRUE(log.Contains("Native post finish: native_frames=1, native_bloom=1, passes=11")) << log.Text();
}

// The preflight checks targets, shaders, the 2D object and the stack before the first native step.
// A refusal therefore leaves the frame untouched and the guest loop can run the whole chain.
TEST_F(NativePostChainTest, EachPreflightRefusalRunsTheGuestLoopAndCountsItsReason) {
  struct Case {
    const char* label;
    std::function<void(NativeResourceRegistries&, RuntimeWriter&)> change;
    std::uint32_t r1;
    PostFallbackReason reason;
    std::string text;
  };
  const std::vector<PostPlannedPass> passes = Passes();
  // In the last case r1 = 0x11FF would round to 0x11F0 and put the frame at 0xFF0, while 0x1200
  // would put it at 0x1000.
  const Case cases[] = {
      {"no target", [&](NativeResourceRegistries& r, RuntimeWriter&) { r.render_targets.erase(passes[2].target_address); },
       kStackTop, PostFallbackReason::Target,
       fmt::format("pass 2 (Downsample) target {:#x} is not a registered native target", passes[2].target_address)},
      {"another texture",
       [&](NativeResourceRegistries& r, RuntimeWriter&) { r.render_targets.at(passes[5].target_address).texture = 7; },
       kStackTop, PostFallbackReason::Target,
       fmt::format("pass 5 (Mono) target {:#x} is native {}x{} texture 0x7, planned {}x{} texture {:#x}",
                   passes[5].target_address, passes[5].width, passes[5].height, passes[5].width, passes[5].height,
                   passes[5].target_texture)},
      {"no pixel shader", [](NativeResourceRegistries& r, RuntimeWriter&) { r.shaders.erase(kPixelShader); },
       kStackTop, PostFallbackReason::Shaders,
       fmt::format("technique {:#x} shaders {:#x}/{:#x} are not registered natively", passes[0].technique,
                   kVertexShader, kPixelShader)},
      {"no 2D object", [](NativeResourceRegistries&, RuntimeWriter& w) { w.U32(kGuestPost2DObjectWord, 0); },
       kStackTop, PostFallbackReason::Draw2d, "no 2D object at 8257C034"},
      {"the declaration at the list's end",
       [](NativeResourceRegistries&, RuntimeWriter& w) { w.U32(k2DObject + 0x104, k2DObject + 0x200); }, kStackTop,
       PostFallbackReason::Draw2d, fmt::format("2D object {:#x} declaration record is its list's end", k2DObject)},
      {"stack 0x11FF", [](NativeResourceRegistries&, RuntimeWriter&) {}, 0x11FF, PostFallbackReason::Stack,
       "stack 0x11ff"},
  };
  for (const Case& c : cases) {
    // Puts back what the case before changed. Guest memory comes first, because registration reads
    // its targets from there.
    WriteGuest();
    RegisterNatively();
    // Clears the counters too. Target and Draw2d each occur in two cases, and both expect a count
    // of 1 in the log.
    ResetPostFinishStageForTest();
    g_calls.clear();
    {
      RuntimeWriter w{memory};
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      c.change(ResourcesLocked(bridge).registries, w);
    }
    qel::test::LogCapture log;
    Finish(c.r1);
    EXPECT_EQ(Count(kGuestPostChainLoop), 1u) << c.label;
    // No target was begun, so the refusal came before any native work.
    EXPECT_EQ(Count(kGuestPostTargetBegin), 0u) << c.label;
    // The chain did not finish, so the guest draws its own bloom.
    EXPECT_EQ(Count(kGuestPostBloomQuad), 1u) << c.label;
    const PostFinishStageCounters counts = PostFinishStats().Snapshot();
    EXPECT_EQ(counts.fallbacks[static_cast<std::size_t>(c.reason)], 1u) << c.label;
    EXPECT_EQ(counts.native_frames, 0u) << c.label;
    EXPECT_TRUE(log.Contains(fmt::format("Native post finish fallback: reason={}, {} (count=1",
                                         PostFallbackReasonName(c.reason), c.text)))
        << c.label << "\n"
        << log.Text();
  }
}

// 0x1200 passes the stack test; the frame below it is then checked as
// guest memory (not committed here).
TEST_F(NativePostChainTest, AStackOf0x1200PassesTheStackTest) {
  // The frame would start at 0x1000, where nothing is committed. The failure is counted as an
  // exception instead of a stack refusal, and still no target is begun.
  Finish(0x1200);
  const PostFinishStageCounters c = PostFinishStats().Snapshot();
  EXPECT_EQ(c.fallbacks[static_cast<std::size_t>(PostFallbackReason::Stack)], 0u);
  EXPECT_EQ(c.fallbacks[static_cast<std::size_t>(PostFallbackReason::Exception)], 1u);
  EXPECT_EQ(Count(kGuestPostTargetBegin), 0u);
}

TEST_F(NativePostChainTest, AMidwayFailureClosesTheOpenTargetAndTheGuestLoopRunsTheChain) {
  const std::vector<PostPlannedPass> passes = Passes();
  // The third pass's first setter takes the 2D object's page away, so its
  // quad cannot be read.
  int setters = 0;
  // On a repeated scene the guest loop keeps a valid tone history.
  ThisThreadFrameFlags().frame_advances = false;
  bool tally_in_guest_loop = false;
  g_on_call = [&](std::uint32_t address, PPCContext&, std::uint8_t*) {
    // The count rises for texture setters alone, since && skips the increment for other addresses.
    // A Downsample pass has one of them, so the third call falls in pass 2.
    if (address == kGuestPostTextureSetter && ++setters == 3) {
      // This page holds the pointer to the 2D object, so the setters before it succeed and the
      // quad that follows fails.
      memory.LookupHeap(0x8257C000)->Protect(0x8257C000, 0x1000, kuv::memory::kMemoryProtectNoAccess);
    }
    // The tally has to be looked at from inside the guest loop: it is active while that loop runs
    // and gone once Finish returns.
    if (address == kGuestPostChainLoop) tally_in_guest_loop = ActiveToneTally() != nullptr;
  };
  qel::test::LogCapture log;
  Finish();
  EXPECT_TRUE(tally_in_guest_loop);
  EXPECT_EQ(ActiveToneTally(), nullptr);
  std::vector<GuestCall> ends;
  for (const GuestCall& call : g_calls) {
    if (call.address == kGuestPostTargetEnd) ends.push_back(call);
  }
  // Two ends belong to the passes that finished. The third closes the target left open by the
  // failure, with the same link as a normal end, before the guest loop begins targets of its own.
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[2].r3, passes[2].target_address);
  EXPECT_EQ(ends[2].link, 0x820B04ACu);
  EXPECT_EQ(Count(kGuestPostChainLoop), 1u);
  const PostFinishStageCounters c = PostFinishStats().Snapshot();
  EXPECT_EQ(c.fallbacks[static_cast<std::size_t>(PostFallbackReason::Midway)], 1u);
  EXPECT_TRUE(log.Contains("after 2 native draw(s) (count=1")) << log.Text();
  EXPECT_EQ(c.native_frames, 0u);
}

TEST_F(NativePostChainTest, ARepeatedSceneHoldsTheToneTargetThatStillHoldsItsResult) {
  const std::vector<PostPlannedPass> passes = Passes();
  const PostPlannedPass& tone = passes[6];
  ASSERT_EQ(tone.kind, PostPassKind::DownsampleTone);
  // False marks a repeated scene, in which the tone history must not advance a second time.
  ThisThreadFrameFlags().frame_advances = false;
  Finish();
  EXPECT_EQ(g_calls.size(), 63u) << "not held: its target holds nothing yet";
  EXPECT_EQ(PostFinishStats().Snapshot().tone_unheld, 1u);
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeResourceRegistries& r = ResourcesLocked(bridge).registries;
    NativeRenderSurface& surface = r.render_targets.at(tone.target_address).native;
    surface.result.valid = true;
    r.textures.insert_or_assign(tone.target_texture, surface.result);
  }
  g_calls.clear();
  // Native frames follow each other without the audit.
  Finish();
  // 63 calls less the seven steps of the held pass.
  EXPECT_EQ(g_calls.size(), 56u);
  for (const GuestCall& call : g_calls) EXPECT_NE(call.r3, tone.target_address);
  const PostFinishStageCounters c = PostFinishStats().Snapshot();
  EXPECT_EQ(c.tone_held, 1u);
  // The counters were not reset between the runs, so both frames are in the total, while tone_held
  // counts the second one.
  EXPECT_EQ(c.native_frames, 2u);
}

TEST_F(NativePostChainTest, TheBloomOverrideActsOnlyForTheFinishStagesCallAfterAFinishedChain) {
  // Called from elsewhere: the guest's own.
  PPCContext ctx{};
  ctx.r1.u64 = kStackTop;
  ctx.r3.u64 = k2DObject;
  // The link is not the finish stage's bloom call, so the override passes the call on even though
  // r3 holds the right 2D object.
  CallGuestAddress(ctx, base(), kGuestPostBloomQuad, 0x821A0000);
  EXPECT_EQ(Count(kGuestPostBloomQuad), 1u);
  // A screen that changed size after the plan: the guest draws its bloom.
  g_calls.clear();
  g_on_call = [this](std::uint32_t address, PPCContext&, std::uint8_t*) {
    // Runs at the end of a chain target, after the plan was made and before the bloom call. Width
    // 640 then disagrees with the planned 1280.
    if (address == kGuestPostTargetEnd) RuntimeWriter{memory}.U32(kScreen + 0x54, 640);
  };
  qel::test::LogCapture log;
  Finish();
  EXPECT_EQ(Count(kGuestPostBloomQuad), 1u);
  const PostFinishStageCounters c = PostFinishStats().Snapshot();
  // The chain itself finished and counts as a native frame; the bloom's refusal is counted apart
  // from it.
  EXPECT_EQ(c.native_frames, 1u);
  EXPECT_EQ(c.native_bloom, 0u);
  EXPECT_EQ(c.fallbacks[static_cast<std::size_t>(PostFallbackReason::Bloom)], 1u);
  EXPECT_TRUE(log.Contains("reason=bloom, screen 640x720, planned 1280x720")) << log.Text();
}

}  // namespace
}  // namespace qel::native::test
