/*
 * Drives the native model pass through RenderNativeModelPassWith and checks when it draws a model
 * itself, when it hands the model back to the guest by returning false, and when it throws. A
 * fixture lays out a chain of guest words plus a published layout and poses that together let a
 * pass succeed; a case then spoils one link and reads the result from the return value, the
 * fallback counters, guest memory or the log. The pass's services are lambdas over fixture
 * members, so a case steers them by assigning a member before it calls Run. Counters and log
 * sampling outlive a single run, so loops that expect fresh counts call Reset before each case.
 * The last tests call the draw grouping, the declined-text log and the scene check directly.
 */
#include "native_graphics/hooks/draw/native_model_pass.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "native_graphics/hooks/draw/native_model_pass_services.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

// Guest addresses of the fixture's objects. Reset clears 0x82090000 to 0x82092FFF, which covers
// everything up to the sixteenth draw item; the later items hold only words that Reset writes
// again.
constexpr std::uint32_t kModel = 0x82090000;
constexpr std::uint32_t kRenderObject = 0x82090100;
constexpr std::uint32_t kWorldCell = 0x82090200;
constexpr std::uint32_t kWorld = 0x82090300;
constexpr std::uint32_t kPaletteDescriptor = 0x82090400;
constexpr std::uint32_t kPalette = 0x82090500;
constexpr std::uint32_t kDeviceHolder = 0x82090A00;
constexpr std::uint32_t kDevice = 0x82091000;
constexpr std::uint32_t kDrawItems = 0x82092000;
constexpr std::uint32_t kReadOnlyPage = 0x40000000;
constexpr std::uint32_t kWord0 = 0x82090800;
constexpr std::uint32_t kWord1 = 0x82090900;
constexpr std::uint32_t kArgument = 0x1234;
constexpr std::uint64_t kPublication = 7;
constexpr std::int64_t kTick = 42;

const PPCFuncMapping kFunctions[] = {{0, nullptr}};

// Element i is base + i, so no two cells of a matrix are equal and a transposed or shifted copy
// shows up. With bases 100 apart, bone 0 spans 100 to 115 and bone 1 spans 200 to 215, so a
// mixed-up bone shows too.
NativePoseMatrix PoseOf(float base) {
  NativePoseMatrix m{};
  for (int i = 0; i < 16; ++i) m[i] = base + static_cast<float>(i);
  return m;
}

// A published model (one mesh per bone, two draw items each) over the
// guest's render object, palette descriptor and device words, with the
// pass's services as stand-ins the cases adjust.
class ModelPassTest : public ::testing::Test {
 public:
  void SetUp() override {
    world.Start(test::GuestTestImage(kFunctions));
    // A page that is committed but mapped for reading only: an address there is real guest memory,
    // yet a store to it must be refused.
    ASSERT_TRUE(world.memory.LookupHeap(kReadOnlyPage)
                    ->AllocFixed(kReadOnlyPage, 0x1000,
                                 kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                                 kuv::memory::kMemoryProtectRead));
    Reset();
  }
  // Every guest word and stand-in as the fixture makes them.
  void Reset() {
    // The counters do not belong to the fixture object, so they have to be cleared here for a test
    // to expect absolute counts such as 1.
    ResetNativeModelPassForTest();
    std::memset(world.Host(kModel), 0, 0x3000);
    // The stack must start as zeros: the decline cases prove that nothing was written by finding 0
    // at r1 - 128.
    std::memset(world.Host(test::kGuestStackBase), 0, test::kGuestStackSize);
    published = true;
    dependent_id = 0;
    tick = kTick;
    skinned_enabled = false;
    eligibility = 0;
    scratch_seen = 0;
    state_readable = true;
    recorded_decline.reset();
    replay_state = NativeMaterialState{};
    retire_fails = false;
    state_reads = 0;
    reread = NativeDrawMaterialState{};
    audit = false;
    records = 0;
    retires = 0;
    world.SetWord(kModel, kWord0);
    world.SetWord(kModel + 4, kWord1);
    // The world matrix is reached through two pointers: this global gives the render object, whose
    // word at +32 gives a cell, and the cell holds the matrix address. The palette hangs off the
    // same object at +36, where the descriptor holds the address first and the capacity, 68, at
    // +16.
    world.SetWord(0x8257C02C, kRenderObject);
    world.SetWord(kRenderObject + 32, kWorldCell);
    world.SetWord(kWorldCell, kWorld);
    world.SetWord(kRenderObject + 36, kPaletteDescriptor);
    world.SetWord(kPaletteDescriptor, kPalette);
    world.SetWord(kPaletteDescriptor + 16, 68);
    world.SetWord(0x8257BFB4, kDeviceHolder);
    world.SetWord(kDeviceHolder + 8, kDevice);
    // Each item keeps its pointer chain inside its own 0x100 bytes: +108 points to +0x80, which
    // points to +0x90. Sixty-four items serve up to 32 meshes of two draw items each.
    for (std::uint32_t i = 0; i < 64; ++i) {
      const std::uint32_t item = kDrawItems + i * 0x100;
      world.SetWord(item + 108, item + 0x80);
      world.SetWord(item + 0x80, item + 0x90);
      world.SetWord(item + 0x90, 0x5A000001);
    }
    Publish(2, false);
    // The call's inputs: r3 is the model, r4 must equal the layout's pose_vector or the
    // publication counts as stale, and r1 is the stack pointer below which the pass writes its
    // frames.
    ctx.r3.u64 = kModel;
    ctx.r4.u64 = kArgument;
    ctx.r1.u64 = test::kGuestStackTop;

    // The lambdas capture the fixture and read its members when called, so a change made after
    // Reset still takes effect in the next Run.
    services.find = [this](std::uint32_t model) -> std::optional<NativeModelPassPublication> {
      if (!published || model != kModel) return std::nullopt;
      return NativeModelPassPublication{kPublication, layout};
    };
    services.mark_dependent = [this](std::uint32_t, std::uint64_t id) { dependent_id = id; };
    // An id of 0 marks no model, because the only publication id in use is 7.
    services.is_dependent = [this](std::uint32_t, std::uint64_t id) { return dependent_id == id; };
    services.poses = [this] { return poses; };
    services.render_tick = [this] { return tick; };
    services.skinned_enabled = [this] { return skinned_enabled; };
    // Zero lets the items through and any other code declines. Keeping the scratch address also
    // shows whether the pass got as far as asking.
    services.eligibility = [this](const GuestReader&, std::uint32_t, std::uint32_t scratch,
                                  const NativeModelDrawLayout&) {
      scratch_seen = scratch;
      return eligibility;
    };
    services.initial_state = [this](const GuestReader&, std::uint32_t) {
      // This throw must end as a counted kPassState decline, not as an exception out of the pass,
      // because nothing has been recorded at that point.
      if (!state_readable) throw std::runtime_error("native material color scale changed");
      // The first read is the pass's initial state, a later one the audit's.
      return ++state_reads == 1 ? NativeDrawMaterialState{} : reread;
    };
    services.audit_enabled = [this] { return audit; };
    // The call is counted even when it declines, so records == 0 means that the pass stopped
    // before reaching the recorder. The handoff and program lists get one entry per draw item.
    services.record = [this](const NativeModelPassRecordRequest& request) {
      ++records;
      NativeModelPassRecording out;
      out.declined = recorded_decline;
      out.draws = request.items.size();
      out.handoffs.resize(request.items.size());
      out.programs.resize(request.items.size());
      return out;
    };
    services.retire = [this](const PPCContext& c, std::uint8_t*, std::uint32_t device, const NativeModelDrawLayout&) {
      // The stack pointer and device are noted before the possible throw, so they are available
      // for a failing call as well.
      ++retires;
      retire_r1 = c.r1.u32;
      retire_device = device;
      if (retire_fails) throw std::runtime_error("invalid native resource retirement queue extent");
    };
    services.replay = [this](const GuestReader&, std::uint32_t, const NativeDrawMaterialState&,
                             std::vector<NativeHandoffEntry>&, std::span<const std::shared_ptr<const NativeSceneGroupMaterial>>,
                             std::span<const NativeModelDrawItem>, PPCContext&, std::uint8_t*, std::uint64_t& replays) {
      ++replays;
      NativeStaticWorldHandoff handoff;
      // By default this equals the state the recording started from. A case that changes
      // replay_state makes the replay end in a state the pass did not expect.
      handoff.state = replay_state;
      return handoff;
    };
  }
  void TearDown() override {
    ResetNativeModelPassForTest();
    world.Stop();
  }

  // `bones` meshes, mesh i bound to bone i, two draw items each.
  void Publish(std::uint32_t bones, bool skinned) {
    auto made = std::make_shared<NativeModelLayout>();
    // These four values must agree with what Reset puts at kModel, at kModel + 4 and in r4.
    // Changing either the guest side or this side alone makes the publication stale.
    made->instance = kModel;
    made->classWord = kWord0;
    made->resource = kWord1;
    made->pose_vector = kArgument;
    made->boneCount = bones;
    // This sets only the layout's flag. The guest has its own byte at kModel + 12, and a case that
    // wants a skinned model drawn sets both and turns skinned_enabled on.
    made->skinned = skinned ? 1 : 0;
    for (std::uint32_t i = 0; i < bones; ++i) {
      NativeModelBatch& mesh = made->batches.emplace_back();
      mesh.bone = i;
      mesh.boneBound = 1;
      NativeModelBatchLayout& batch = mesh.draws.emplace_back();
      batch.vertex_generation = 1;
      batch.index_generation = 2;
      batch.stride = 16;
      batch.index_count = 6;
      // Mesh i takes items 2i and 2i + 1. Mesh 1, for example, uses 0x82092200 and 0x82092300.
      batch.slots = {kDrawItems + 0x200 * i, kDrawItems + 0x200 * i + 0x100};
    }
    layout = made;
    auto publication = std::make_shared<NativeTrackedPosePublication>();
    // The pose tick equals the fixture's render tick, and the serial below equals the id that find
    // returns, so the poses count as current until a case moves one of them.
    publication->tick = static_cast<std::uint64_t>(kTick);
    auto pose = std::make_shared<NativeTrackedModelPose>();
    pose->instance = kModel;
    pose->serial = kPublication;
    auto matrices = std::make_shared<NativePoseList>();
    for (std::uint32_t i = 0; i < bones; ++i) matrices->push_back(PoseOf(static_cast<float>(100 * (i + 1))));
    pose->matrices = matrices;
    publication->poses[kModel] = pose;
    poses = publication;
  }
  // Publish creates the layout as a non-const object, so writing through this cast is well
  // defined. The edit lasts until the next Publish replaces the layout.
  NativeModelLayout& Layout() { return const_cast<NativeModelLayout&>(*layout); }

  bool Run(bool render_dependent = false, const std::vector<NativePoseMatrix>* supplied = nullptr, bool use = false) {
    return RenderNativeModelPassWith(services, ctx, world.base(), supplied, use, render_dependent);
  }
  std::uint64_t Fallbacks(NativeModelPassReason reason) {
    return NativeModelPassCountersInstance().fallbacks[static_cast<std::size_t>(reason)];
  }

  test::GuestTestWorld world;
  PPCContext ctx{};
  NativeModelPassServices services;
  NativeModelLayoutPtr layout;
  NativeTrackedPosePublicationPtr poses;
  bool published = true;
  std::uint64_t dependent_id = 0;
  std::int64_t tick = kTick;
  bool skinned_enabled = false;
  std::uint32_t eligibility = 0;
  std::uint32_t scratch_seen = 0;
  bool state_readable = true;
  std::optional<NativeModelPassReason> recorded_decline;
  NativeMaterialState replay_state;
  bool retire_fails = false;
  int state_reads = 0;
  NativeDrawMaterialState reread;
  bool audit = false;
  int records = 0;
  int retires = 0;
  std::uint32_t retire_r1 = 0;
  std::uint32_t retire_device = 0;
};

// Each case starts from a fixture that would draw and breaks one thing, so the reason counted is
// the one that the change causes. Publish(2) gives bones 0 and 1: binding a mesh to bone 2 is one
// past the end and yields kBone, while a boneCount of 3 against two matrices yields kPose.
TEST_F(ModelPassTest, EveryReasonFromAFixture) {
  using R = NativeModelPassReason;
  struct Case {
    R reason;
    std::function<void(ModelPassTest&)> change;
    bool render_dependent = false;
  };
  const Case cases[] = {
      {R::kUnpublished, [](ModelPassTest& t) { t.published = false; }},
      {R::kStale, [](ModelPassTest& t) { t.world.SetWord(kModel + 4, 0x82099990); }},
      {R::kStale, [](ModelPassTest& t) { t.ctx.r4.u64 = kArgument + 1; }},
      {R::kSkinned, [](ModelPassTest& t) { t.world.Host(kModel + 12)[0] = 1; }},
      {R::kSkinned, [](ModelPassTest& t) { t.Layout().skinned = 1; }},
      {R::kPoseTick, [](ModelPassTest& t) { t.tick = kTick + 1; }},
      {R::kPoseTick, [](ModelPassTest& t) { t.poses = nullptr; }},
      {R::kPose, [](ModelPassTest& t) { t.Layout().boneCount = 3; }},
      {R::kRenderDependent, [](ModelPassTest&) {}, true},
      {R::kRenderDependent, [](ModelPassTest& t) { t.dependent_id = kPublication; }},
      {R::kBone, [](ModelPassTest& t) { t.Layout().batches[1].bone = 2; }},
      {R::kBone, [](ModelPassTest& t) { t.Layout().batches[0].boneBound = 0; }},
      {R::kBuffers, [](ModelPassTest& t) { t.Layout().batches[1].draws[0].vertex_generation = 0; }},
      {R::kScene, [](ModelPassTest& t) { t.recorded_decline = R::kScene; }},
      {R::kPending, [](ModelPassTest& t) { t.recorded_decline = R::kPending; }},
      {R::kProgram, [](ModelPassTest& t) { t.recorded_decline = R::kProgram; }},
      {R::kScissor, [](ModelPassTest& t) { t.recorded_decline = R::kScissor; }},
      {R::kEligibility, [](ModelPassTest& t) { t.eligibility = 3; }},
      {R::kGeometry, [](ModelPassTest& t) { t.recorded_decline = R::kGeometry; }},
      {R::kPassState, [](ModelPassTest& t) { t.state_readable = false; }},
      {R::kWorld, [](ModelPassTest& t) { t.world.SetWord(kWorldCell, 0); }},
      {R::kPalette,
       [](ModelPassTest& t) {
         // The palette is looked at for skinned models, so the layout flag, the switch and the
         // guest byte all have to be set first; otherwise the pass would decline as kSkinned.
         t.Publish(2, true);
         t.skinned_enabled = true;
         t.world.Host(kModel + 12)[0] = 1;
         t.world.SetWord(kRenderObject + 36, 0);
       }},
  };
  for (const Case& c : cases) {
    Reset();
    c.change(*this);
    const std::uint64_t before = Fallbacks(c.reason);
    EXPECT_FALSE(Run(c.render_dependent)) << NativeModelPassReasonName(c.reason);
    EXPECT_EQ(Fallbacks(c.reason), before + 1) << NativeModelPassReasonName(c.reason);
    // The sum over all reasons catches a decline that is counted twice under different reasons,
    // which the check on the expected reason alone would miss.
    std::uint64_t total = 0;
    for (std::uint64_t n : NativeModelPassCountersInstance().fallbacks) total += n;
    EXPECT_EQ(total, 1u) << NativeModelPassReasonName(c.reason) << ": one decline, one count";
    EXPECT_EQ(world.Word(test::kGuestStackTop - 128), 0u) << "nothing written";
    EXPECT_EQ(retires, 0);
  }
}

TEST_F(ModelPassTest, TheStackPointerLimit) {
  // Both runs count under the same reason, so scratch_seen is what tells them apart: it stays 0
  // for 4399 and becomes 4400 - 304 = 4096 for the first value accepted.
  ctx.r1.u64 = 4399;
  EXPECT_FALSE(Run());
  EXPECT_EQ(Fallbacks(NativeModelPassReason::kEligibility), 1u);
  EXPECT_EQ(scratch_seen, 0u) << "declined before the draw items";
  // 4400 passes the test: the draw items are asked with the scratch stack
  // 304 below, and the stack words (not guest memory here) then decline.
  ctx.r1.u64 = 4400;
  EXPECT_FALSE(Run());
  EXPECT_EQ(scratch_seen, 4096u);
  EXPECT_EQ(Fallbacks(NativeModelPassReason::kEligibility), 2u);
  EXPECT_EQ(records, 0);
}

TEST_F(ModelPassTest, ASkinnedSuccessWritesRowsWorldAndStackWords) {
  Publish(3, true);
  skinned_enabled = true;
  world.Host(kModel + 12)[0] = 1;
  world.SetWord(kPaletteDescriptor + 16, 2);  // capacity below the pose count
  Layout().batches[2].boneBound = 0;          // the last bound mesh is mesh 1
  // A marker in the third bone's slot, 96 bytes in. Three poses against a capacity of 2 must write
  // two slots and leave this word alone.
  world.SetWord(kPalette + 2 * 48, 0xDEADBEEF);
  ASSERT_TRUE(Run());
  const std::uint32_t r1 = test::kGuestStackTop;
  // The pass links two frames below r1, each beginning with the address of the one above: the word
  // at r1 - 128 points to r1, and the word at r1 - 304 points to r1 - 128.
  EXPECT_EQ(world.Word(r1 - 128), r1);
  EXPECT_EQ(world.Word(r1 - 304), r1 - 128);
  for (std::uint32_t k = 0; k < 2; ++k) {
    const NativePoseMatrix pose = PoseOf(static_cast<float>(100 * (k + 1)));
    for (std::uint32_t column = 0; column < 3; ++column) {
      for (std::uint32_t row = 0; row < 4; ++row) {
        // A palette slot is 48 bytes: the first three columns of the pose, four floats each, with
        // the fourth column dropped. For bone 1, column 2, row 3 the offset is 48 + 32 + 12 = 92
        // and the value is pose[14] = 214.
        EXPECT_EQ(std::bit_cast<float>(world.Word(kPalette + k * 48 + column * 16 + row * 4)), pose[row * 4 + column])
            << "bone " << k << " column " << column << " row " << row;
      }
    }
  }
  EXPECT_EQ(world.Word(kPalette + 2 * 48), 0xDEADBEEFu) << "min(pose count, capacity) rows";
  const NativePoseMatrix bound = PoseOf(200);
  for (std::uint32_t r = 0; r < 4; ++r) {
    for (std::uint32_t c = 0; c < 4; ++c) {
      // The world matrix is stored transposed. With r = 0 and c = 1, guest word 4 holds bound[1] =
      // 201.
      EXPECT_EQ(std::bit_cast<float>(world.Word(kWorld + (c * 4 + r) * 4)), bound[r * 4 + c]);
    }
  }
  EXPECT_EQ(retire_r1, r1 - 304) << "the guest calls run in the draw's own frame";
  EXPECT_EQ(retire_device, kDevice);
  EXPECT_EQ(NativeModelPassCountersInstance().native, 1u);
  EXPECT_EQ(NativeModelPassCountersInstance().replays, 1u);
  // Three meshes with two draw items each; the unbound mesh 2 is still drawn.
  EXPECT_EQ(NativeModelPassCountersInstance().passes, 6u);
}

TEST_F(ModelPassTest, SuppliedPosesMustMatchTheCount) {
  const std::vector<NativePoseMatrix> one{PoseOf(1)};
  EXPECT_FALSE(Run(false, &one, true));
  EXPECT_EQ(Fallbacks(NativeModelPassReason::kPose), 1u);
  // Two matrices match the two published bones. The 2.0 expected below comes from the second
  // supplied matrix, whereas the published poses would have given 200.
  const std::vector<NativePoseMatrix> two{PoseOf(1), PoseOf(2)};
  EXPECT_TRUE(Run(false, &two, true));
  EXPECT_EQ(std::bit_cast<float>(world.Word(kWorld)), 2.0f) << "the last bound mesh's supplied pose, transposed";
}

TEST_F(ModelPassTest, AnUnwritableTargetDeclinesBeforeRecording) {
  // Written only after the recording: checked before it, so that a bad
  // destination never leaves a model drawn natively and by the guest.
  world.SetWord(kWorldCell, kReadOnlyPage);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Fallbacks(NativeModelPassReason::kWorld), 1u);
  EXPECT_EQ(records, 0);

  world.SetWord(kWorldCell, kWorld);
  Publish(2, true);
  skinned_enabled = true;
  world.Host(kModel + 12)[0] = 1;
  // The palette starts 16 bytes before the end of the read-only page, while two bones need 2 * 48
  // = 96 bytes, so the range also runs past the page. The world cell was put back above so that
  // kPalette is the reason reached.
  world.SetWord(kPaletteDescriptor, kReadOnlyPage + 0xFF0);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Fallbacks(NativeModelPassReason::kPalette), 1u);
  EXPECT_EQ(records, 0);
}

// Once the recorder has accepted the draws, returning false would let the guest draw the model a
// second time. Later errors therefore leave as NativeModelPassCommittedFailure, which keeps the
// text of the error that caused it.
TEST_F(ModelPassTest, ALateFailureReportsTheModelDrawn) {
  retire_fails = true;
  try {
    Run();
    FAIL() << "the retirement failure must leave the pass";
  } catch (const NativeModelPassCommittedFailure& failure) {
    EXPECT_STREQ(failure.what(), "invalid native resource retirement queue extent");
  }
  EXPECT_EQ(records, 1);
  // Retirement works again for the second run, so its exception can only come from the replay's
  // differing final state.
  retire_fails = false;
  replay_state.blend_control = 1;  // the replay ends elsewhere than the recording
  EXPECT_THROW(Run(), NativeModelPassCommittedFailure);
}

// With the audit on, the pass reads the device state a second time after drawing and compares it
// with its own. The device function edits reread, which is what that second read returns; a
// mismatch is both logged and thrown as a committed failure.
TEST_F(ModelPassTest, TheHandoffAuditComparesTheDeviceWithThePass) {
  struct Case {
    const char* name;
    bool audit;
    std::function<void(NativeDrawMaterialState&)> device;
    const char* line;  // null when the model is drawn
  };
  const Case cases[] = {
      {"off: the device is not re-read", false, [](NativeDrawMaterialState& s) { s.state.blend_control = 5; },
       nullptr},
      {"on, equal", true, [](NativeDrawMaterialState&) {}, nullptr},
      {"another render state", true, [](NativeDrawMaterialState& s) { s.state.blend_control = 5; },
       "Native model handoff mismatch: instance=0x82090000 render_equal=false samplers_equal=true"},
      {"a sampler word left changed", true, [](NativeDrawMaterialState& s) { s.samplers[15].words[4] = 1; },
       "Native model handoff mismatch: instance=0x82090000 render_equal=true samplers_equal=false"},
  };
  for (const Case& c : cases) {
    Reset();
    // A new capture for each case keeps a mismatch line from an earlier case from satisfying or
    // failing a later one.
    test::LogCapture log;
    audit = c.audit;
    c.device(reread);
    if (c.line == nullptr) {
      EXPECT_TRUE(Run()) << c.name;
      // The read count shows that the audit really ran: two reads when it is on, one when it is
      // off, which is why the changed blend_control goes unnoticed in the first case.
      EXPECT_EQ(state_reads, c.audit ? 2 : 1) << c.name;
      EXPECT_FALSE(log.Contains("Native model handoff mismatch")) << c.name;
      continue;
    }
    try {
      Run();
      ADD_FAILURE() << c.name;
    } catch (const NativeModelPassCommittedFailure& failure) {
      EXPECT_STREQ(failure.what(), "native model handoff differs from the pass cursor") << c.name;
    }
    EXPECT_TRUE(log.Contains(c.line)) << c.name << "\n" << log.Text();
  }
}

// Only neighbouring draws are joined, which keeps the drawing order: states 1, 2, 1 give three
// groups, not two. An empty list must not call the flush at all.
TEST_F(ModelPassTest, EqualGroupStatesShareAFlushedGroupAndAThirdStartsANewOne) {
  const auto draw = [](float projection, bool engaged = false, float view_projection = 1.0f) {
    NativeModelPassDraw d;
    // Each draw gets its own instance object, so comparing pointers later proves that the order
    // was kept and that no draw was lost or repeated.
    d.instance = std::make_shared<NativeSceneInstance>();
    d.view.projection[0] = projection;
    d.view.view_projection_engaged = engaged;
    d.view.view_projection[0] = view_projection;
    return d;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<NativeModelPassDraw> draws;
    std::vector<std::size_t> groups;
  };
  const Case cases[] = {
      {"two equal, a third different", {draw(1), draw(1), draw(2)}, {2, 1}},
      {"all equal", {draw(1), draw(1), draw(1)}, {3}},
      {"back to the first state is a new group", {draw(1), draw(2), draw(1)}, {1, 1, 1}},
      {"NaN is never equal", {draw(nan), draw(nan)}, {1, 1}},
      {"the view-projection counts only when both carry one", {draw(1, false, 3), draw(1, false, 4)}, {2}},
      {"both carrying different view-projections", {draw(1, true, 3), draw(1, true, 4)}, {1, 1}},
      {"only one carries a view-projection", {draw(1, true, 3), draw(1, false, 3)}, {1, 1}},
      {"nothing to record", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> flushed;
    std::vector<NativeSceneInstanceRef> order;
    RecordNativeModelPassGroups(c.draws, [&](NativeQueuedSceneGroup& group) {
      flushed.push_back(group.instances.size());
      order.insert(order.end(), group.instances.begin(), group.instances.end());
    });
    EXPECT_EQ(flushed, c.groups) << c.name;
    // Stops the test on a wrong size, because the loop below indexes both lists by the same i.
    ASSERT_EQ(order.size(), c.draws.size()) << c.name;
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], c.draws[i].instance) << c.name << " " << i;
  }
}

TEST_F(ModelPassTest, AReadFailureBeforeRecordingIsNotCommitted) {
  // The render object's address plus the field offset 32 is 0xFFFFFFE0 + 0x20 = 0x100000000, which
  // no longer fits in 32 bits. The reader must throw and not wrap round to address 0.
  world.SetWord(0x8257C02C, 0xFFFFFFE0);
  try {
    Run();
    // The committed type has its own handler ahead of the general one, so it is reported as an
    // error even if it derives from std::runtime_error.
    FAIL();
  } catch (const NativeModelPassCommittedFailure&) {
    FAIL() << "nothing was drawn";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "guest shader reference overflow");
  }
}

TEST_F(ModelPassTest, RandomGuestWordsDeclineOrThrowButNeverCrash) {
  // A fixed seed and wrapping 32-bit arithmetic give the same sequence on every run, so a failing
  // round number can be reproduced.
  std::uint32_t seed = 62;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  // Values at the edges: null, small addresses, the fixture's own world and device, the read-only
  // page, and addresses so high that adding a field offset overflows.
  const std::uint32_t interesting[] = {0, 4, 0x82090300, 0x82091000, 0xFFFFFFE0, 0xFFFFFFFC, 0x40000000, 0x70000000};
  for (int round = 0; round < 300; ++round) {
    Reset();
    for (const std::uint32_t address : {0x8257C02Cu, kRenderObject + 32, kWorldCell, kRenderObject + 36,
                                        kPaletteDescriptor, kPaletteDescriptor + 16, 0x8257BFB4u, kDeviceHolder + 8}) {
      // Some words keep their valid value, so a round can pass the early pointers and fail on a
      // later one.
      if (next() % 3 == 0) world.SetWord(address, next() % 2 ? next() : interesting[next() % 8]);
    }
    if (next() % 4 == 0) world.Host(kModel + 12)[0] = static_cast<std::uint8_t>(next());
    if (next() % 4 == 0) ctx.r1.u64 = next();
    skinned_enabled = next() % 2 == 0;
    try {
      Run();
    } catch (const NativeModelPassCommittedFailure&) {
      ADD_FAILURE() << "round " << round << ": nothing here fails after recording";
    } catch (const std::runtime_error&) {
    }
  }
}

TEST_F(ModelPassTest, FallbackLinesAreSampled) {
  test::LogCapture log;
  published = false;
  // Eight declines leave five lines, for counts 1, 2, 3, 4 and 8. The newline in the patterns
  // below ends the number, so count=4 cannot match a longer one.
  for (int i = 0; i < 8; ++i) Run();
  EXPECT_EQ(log.Count("Native model pass fallback: instance=0x82090000 reason=unpublished count="), 5u);
  EXPECT_TRUE(log.Contains("count=4\n"));
  EXPECT_FALSE(log.Contains("count=5\n"));
  EXPECT_TRUE(log.Contains("count=8\n"));
}

TEST_F(ModelPassTest, EligibilityLinesAreSampledAndCountedByTheCodesLowBits) {
  test::LogCapture log;
  eligibility = 11;  // counted under 11 & 7 = 3
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(Run());
  EXPECT_EQ(log.Count("Native model pass eligibility: reason=11 occurrences="), 5u);
  EXPECT_TRUE(log.Contains("reason=11 occurrences=4\n"));
  EXPECT_FALSE(log.Contains("reason=11 occurrences=5\n"));
  EXPECT_TRUE(log.Contains("reason=11 occurrences=8\n"));
  // The counter slot is shared by codes with equal low three bits, such as 3 and 11, while the log
  // line keeps the full code.
  EXPECT_EQ(NativeModelPassCountersInstance().eligibility[3], 8u);
  EXPECT_EQ(Fallbacks(NativeModelPassReason::kEligibility), 8u);
}

TEST_F(ModelPassTest, ASkinnedModelIsLeftToTheGuestUnlessSkinnedModelsAreOn) {
  Publish(2, true);
  world.Host(kModel + 12)[0] = 1;
  {
    test::LogCapture log;
    EXPECT_FALSE(Run());
    EXPECT_TRUE(log.Contains("Native model pass fallback: instance=0x82090000 reason=skinned count=1\n"));
  }
  // There is no Reset between the two runs, so a native count of 1 shows that the first run added
  // nothing to it.
  skinned_enabled = true;
  EXPECT_TRUE(Run());
  EXPECT_EQ(NativeModelPassCountersInstance().native, 1u);
}

TEST_F(ModelPassTest, DeclinedTextsAreLoggedOnceForAtMost32) {
  test::LogCapture log;
  // The first round fills the limit with texts 0 to 31. The second repeats all 40, so it would
  // reveal both a text logged twice and a late one let in after the limit.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) NativeModelPassLog::LogDeclined("text " + std::to_string(i));
  }
  EXPECT_EQ(log.Count("Native model pass declined: "), 32u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(log.Count("declined: text " + std::to_string(i) + "\n"), 1u) << i;
  EXPECT_TRUE(log.Contains("declined: text 31\n"));
  EXPECT_FALSE(log.Contains("declined: text 32\n"));
}

TEST_F(ModelPassTest, StatisticsForObjectsOneToFourThenEveryThousandth) {
  test::LogCapture log;
  published = false;
  // Objects 1, 2, 3, 4 and 1000 produce the five lines. Declined models count as objects too, so
  // here the fallbacks equal the objects.
  for (int i = 0; i < 1000; ++i) Run();
  EXPECT_EQ(log.Count("Native model pass: objects="), 5u);
  EXPECT_TRUE(log.Contains("Native model pass: objects=4 native=0 draws=0 passes=0 handoffs=0 replays=0 "
                           "fallbacks=4 unpublished=4\n"));
  EXPECT_TRUE(log.Contains("objects=1000 native=0 draws=0 passes=0 handoffs=0 replays=0 fallbacks=1000 "
                           "unpublished=1000\n"));
  EXPECT_FALSE(log.Contains("objects=5 "));
}

}  // namespace
}  // namespace qel::native

namespace qel::native {
namespace {

TEST(ModelPassSceneTest, TheSceneDeclinesInOrderAndWithoutADescribedTarget) {
  using R = NativeModelPassReason;
  NativeTargetDescription described;
  described.present = 1;
  // A non-null address with no object behind it: the check may compare it with null but must not
  // follow it.
  described.target = reinterpret_cast<NativeBackendRenderTarget*>(std::uintptr_t{16});
  NativeTargetDescription without_target = described;
  without_target.target = nullptr;
  struct Case {
    const char* name;
    NativeModelPassScene scene;
    std::optional<R> reason;
  };
  // The cases with several faults fix the order of the checks: a missing shader bridge is reported
  // before pending writes, and pending writes before a closed scene or a missing target.
  const Case cases[] = {
      {"ready", {true, false, true, false, described}, std::nullopt},
      {"no shader bridge", {false, true, true, false, described}, R::kScene},
      {"pending writes win over the scene", {true, true, false, false, {}}, R::kPending},
      {"no open scene", {true, false, false, false, described}, R::kScene},
      {"a render-target scope", {true, false, true, true, described}, R::kScene},
      {"no described target", {true, false, true, false, {}}, R::kScene},
      {"a description without a target", {true, false, true, false, without_target}, R::kScene},
  };
  for (const Case& c : cases) EXPECT_EQ(NativeModelPassSceneDecline(c.scene), c.reason) << c.name;
}

}  // namespace
}  // namespace qel::native
