// The effects and transparent passes over synthetic guest memory (a world
// list holding an effect manager, its effect list) and a fake environment
// with an injected clock.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "effects/effect_guest_fixture.h"
#include "guest_records_effects.h"
#include "guest_records_frame_loop.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/passes/guest_list_walks.h"
#include "native_graphics/passes/native_full_frame_effect_passes.h"
#include "native_graphics/passes/native_full_frame_model_frame.h"
#include "test_support/null_recorder.h"

namespace qel::native::test {
namespace {

// Each record gets its own stretch of the arena, so a helper can rewrite one without touching the
// next. The world takes 0x100 bytes, right up to its list nodes.
constexpr std::uint32_t kNodes = kEffectArena + 0x31000;
constexpr std::uint32_t kView = kEffectArena + 0x32000;
constexpr std::uint32_t kCamera = kEffectArena + 0x33000;
constexpr std::uint32_t kVtables = kEffectArena + 0x34000;
constexpr std::uint32_t kWorld = kEffectArena + 0x38000;
constexpr std::uint32_t kWorldNodes = kEffectArena + 0x38100;
constexpr std::uint32_t kManager = kEffectArena + 0x39000;
constexpr std::uint32_t kOther = kEffectArena + 0x39800;
constexpr std::uint32_t kEye = kEffectArena + 0x3A000;
// The draw function an Object has unless a test names another. Items made with it are still built
// and recorded, as the "e0:0" entries below show.
constexpr std::uint32_t kNoDraws = 0x8252B718;

// One census report. Entries that came in as a batch have an empty class name, a count of 1 and
// the slot as their detail.
struct Note {
  NativeCoverageState state;
  std::uint32_t vtable;
  std::string class_name, reason;
  std::uint64_t count;
  std::string detail;
};

// Stands in for the locks, clock, recorder and census of one pass and writes down what it is asked
// to do. The drawn list holds "|" for each hold that went ahead, then a letter, the bucket and the
// sequence for each item: e and t for effects by pass, g for map effects, m for models.
class FakeEnvironment final : public NativeEffectPassEnvironment {
 public:
  bool HasPassCamera() override { return camera; }
  NativeMatrix PassView() override { return view; }
  bool CensusOn() override { return census; }
  bool ShareActivations() override { return true; }
  std::int32_t LockSliceUs() override { return slice_us; }
  std::int64_t NowNs() override { return now; }
  bool BeginTargets(const NativeFrameContext&, NativeEffectPassLocks& locks) override {
    // Getting the targets counts as a slice of its own, so a pass that draws reports one slice
    // more than its holds.
    ++locks.slices;
    return targets;
  }
  bool Hold(const NativeFrameContext&, const std::function<void(NativeBackendRecorder&)>& draw,
            NativeEffectPassLocks& locks) override {
    ++locks.slices;
    locks.total_ns += 1000;
    ++holds;
    // The hold is counted before this test, so a value of 2 lets the first hold draw and refuses
    // the second and later ones. Zero never refuses.
    if (stale_from_hold != 0 && holds >= stale_from_hold) return false;
    drawn.push_back("|");
    draw(recorder);
    return true;
  }
  void BeginCarry() override { carry = {}; }
  void ResetCarry() override { ++carry_resets; }
  std::array<std::uint64_t, 2> CarryCounters() override { return carry; }
  void EncodeVertices(std::vector<NativeEffectItem>& items) override { encoded += items.size(); }
  std::uint64_t RecordEffectItem(const char* pass, const NativeEffectItem& item, std::uint64_t&) override {
    // Only recording an effect item moves the clock, so a test sets how many items fit into a
    // slice through item_ns.
    now += item_ns;
    ++carry[0];
    // Class kind 18 marks a map effect; other items take the first letter of the pass name.
    Drew(item.classKind == 18 ? 'g' : pass[0], item.bucketKey, item.sequence);
    return 1;
  }
  void RecordModelItem(NativeBackendRecorder&, const std::shared_ptr<NativeFullFrameModelFrame>& frame,
                       std::size_t index) override {
    Drew('m', frame->items[index].bucket, frame->items[index].sequence);
  }
  void Retain(const std::shared_ptr<NativeFullFrameModelFrame>& frame, NativeEffectPassLocks& locks) override {
    ++locks.slices;
    retained.push_back(frame);
  }
  void Declined(const char* pass, const std::string& text) override { declines.push_back(std::string(pass) + ": " + text); }
  void Census(NativeCoverageState state, std::uint32_t vtable, const std::string& class_name, const std::string& reason,
              std::uint64_t count, const std::string& detail) override {
    // Reports with a count of zero are dropped, so a test sees just the reasons that occurred.
    if (count != 0) notes.push_back({state, vtable, class_name, reason, count, detail});
  }
  void CensusBatch(std::span<const NativeCoverageObservation> batch) override {
    for (const NativeCoverageObservation& o : batch) notes.push_back({o.state, o.vtable, "", o.reason, 1, std::to_string(o.slot)});
  }
  void Log(const std::string& line) override { logs.push_back(line); }
  void PublishStatistics(std::uint32_t visited, std::uint32_t filed, std::uint32_t count) override {
    published = {visited, filed, count};
  }

  void Drew(char source, std::uint32_t bucket, std::uint32_t sequence) {
    std::string entry(1, source);
    entry.append(std::to_string(bucket));
    entry.push_back(':');
    entry.append(std::to_string(sequence));
    drawn.push_back(std::move(entry));
  }

  bool camera = true;
  bool census = false;
  bool targets = true;
  std::int32_t slice_us = 0;
  std::int64_t now = 0;
  std::int64_t item_ns = 0;
  int holds = 0;
  int stale_from_hold = 0;
  NativeMatrix view{};
  std::array<std::uint64_t, 2> carry{};
  std::uint64_t carry_resets = 0;
  std::size_t encoded = 0;
  testing::NullRecorder recorder;
  std::vector<std::string> drawn, logs, declines;
  std::vector<Note> notes;
  std::vector<std::shared_ptr<NativeFullFrameModelFrame>> retained;
  std::array<std::uint32_t, 3> published{};
};

// One entry for List. Mode 0 gives an item that is drawn at once, mode 2 one that is filed, with
// the weight as its bucket: {kNoDraws, 2, 300} lands in bucket 300.
struct Object {
  std::uint32_t draw_function = kNoDraws;
  std::uint32_t mode = 0;
  float weight = 0;
};

// Builds a world, a manager, a view and both passes in guest memory before each test. The two
// passes meet only in shared_: the effects pass leaves its filed items there and the transparent
// pass draws and clears them.
class EffectPasses : public EffectGuestTest {
 protected:
  void SetUp() override {
    EffectGuestTest::SetUp();
    poker.F32(0x820009A4, 0.0f);
    poker.F32(0x82018EB4, 65535.0f);
    poker.F32(0x82019A20, 1.0f);
    poker.F32(kView, -1.0f);
    poker.F32(kView + 4, 0.0f);
    poker.F32(kView + 8, 1.0f);
    poker.U32(kView + 0x10, kCamera);
    // A step of 20 bytes is one row of four floats plus one more, so this sets the diagonal of a 4
    // by 4 matrix.
    for (int i = 0; i < 4; ++i) poker.F32(kCamera + 0x60 + 20 * i, 1.0f);
    // These words and the two after them lie in the 104 bytes from 0x120 that the demo test clears
    // to have everything culled. Without them List's objects would not be seen.
    for (std::uint32_t i = 0; i < 4; ++i) poker.F32(kCamera + 0x140 + 16 * i + 8, 1.0f);
    poker.F32(kCamera + 0x180, -1000.0f);
    poker.F32(kCamera + 0x184, 0.0f);
    // With a zero reference there is no stored eye to compare; the eye test points it at kEye.
    poker.U32(kGuestShaderReferenceAddress, 0);
    // The world lists another object, then the manager.
    poker.U32(kOther, 0x82001234);
    poker.U32(kManager, kGuestEffectManagerVtable);
    // The manager comes second, so finding it takes a walk past an object of another class.
    World({kOther, kManager});
    MakePasses();
    context_.scene = 1;
    context_.owner = kWorld;
    context_.scene_record = kView;
    context_.frame = &inputs_;
  }

  void MakePasses() {
    // Starts from empty shared state and zero counters. Each pass owns its environment; env_ and
    // tenv_ only borrow it and are valid until the next MakePasses.
    shared_ = std::make_shared<NativeFullFrameModelsShared>();
    auto env = std::make_unique<FakeEnvironment>();
    env_ = env.get();
    effects_ = MakeNativeFullFrameEffectsPass(reader, shared_, std::move(env));
    auto tenv = std::make_unique<FakeEnvironment>();
    tenv_ = tenv.get();
    transparent_ = MakeNativeFullFrameTransparentPass(reader, shared_, std::move(tenv));
  }

  // Writes a linked list of 16-byte nodes with the next address at 0 and the object at 8. The
  // world holds the first node at 44 and the end node at 56. Two objects use nodes at 0 and 16,
  // and the last one links to the end at 32, which carries no object.
  void World(const std::vector<std::uint32_t>& objects) {
    for (std::uint32_t i = 0; i < objects.size(); ++i) {
      poker.U32(kWorldNodes + 16 * i, kWorldNodes + 16 * (i + 1));
      poker.U32(kWorldNodes + 16 * i + 8, objects[i]);
    }
    poker.U32(kWorld + 44, kWorldNodes);
    poker.U32(kWorld + 56, kWorldNodes + 16 * static_cast<std::uint32_t>(objects.size()));
  }

  // Returns one table per draw function, so objects with the same function share a vtable. The
  // function goes into slot 4, at 4 * 4 = 0x10.
  std::uint32_t Vtable(std::uint32_t draw_function) {
    for (std::uint32_t i = 0; i < vtables_.size(); ++i) {
      if (vtables_[i] == draw_function) return kVtables + 0x20 * i;
    }
    const std::uint32_t vtable = kVtables + 0x20 * static_cast<std::uint32_t>(vtables_.size());
    vtables_.push_back(draw_function);
    poker.U32(vtable + 0x10, draw_function);
    return vtable;
  }

  void List(const std::vector<Object>& objects) {
    for (std::uint32_t i = 0; i < objects.size(); ++i) {
      const std::uint32_t a = kEffectObject + 0x1000 * i;
      // Clears the whole object, so nothing from an earlier List in the same test shows through.
      poker.Zero(a, 0x1000);
      poker.U32(a, Vtable(objects[i].draw_function));
      poker.U32(a + 0x34, objects[i].mode);
      poker.F32(a + 0x38, objects[i].weight);
      poker.F32(a + 0x4C, 5000.0f);
      poker.F32(a + 0x120 + 8, -10.0f);
      poker.F32(a + 0x120 + 12, 1.0f);
      poker.F32(a + 0x160, 1.0f);
      poker.U32(kNodes + 16 * i, kNodes + 16 * (i + 1));
      poker.U32(kNodes + 16 * i + 8, a);
    }
    // The manager's list has the same shape as the world's, only its head is at 48 and its end 12
    // bytes further, at 60.
    poker.U32(kManager + 48, kNodes);
    poker.U32(kManager + 48 + 12, kNodes + 16 * static_cast<std::uint32_t>(objects.size()));
  }

  std::string Drawn(const FakeEnvironment& env) {
    std::string out;
    for (const std::string& d : env.drawn) out += d + " ";
    return out;
  }

  std::shared_ptr<NativeFullFrameModelsShared> shared_;
  std::unique_ptr<NativeFramePass> effects_;
  std::unique_ptr<NativeFramePass> transparent_;
  FakeEnvironment* env_ = nullptr;
  FakeEnvironment* tenv_ = nullptr;
  NativeFrameInputs inputs_;
  NativeFrameContext context_;
  std::vector<std::uint32_t> vtables_;
};

// The demo title's effects, collected as the effects pass does for its
// first view: every object stands inside the scene camera's culling block
// (none culled), the hidden emitter and the two keys below the drawn
// buckets are left out, the immediate quad list is drawn at once and the
// segment list (400) files ahead of the quad list (300); the unknown class
// and clBombAmmo01 are reported. Without the view's culling block all are
// culled.
TEST_F(EffectPasses, TheDemoTitlesEffectsStandInItsView) {
  // The demo's records lie outside the fixture's arena, so their pages must be committed before
  // anything is written.
  Commit(0x82084000, 0x2000, kReadWrite);
  Commit(0x82090000, 0x2000, kReadWrite);
  const qel::demo::GuestPoker demo(Host(0));
  // The gatherer's world node, ended, for the manager to be linked after.
  demo.U32(qel::demo::kDemoGathererNodeAddress, qel::demo::kDemoGathererEndAddress);
  demo.U32(qel::demo::kDemoGathererEndAddress, 0);
  qel::demo::WriteDemoEffects(demo);
  const auto collect = [&] {
    // Rewrites the view record on each call, so the culling block is whole whenever collect runs.
    qel::demo::BigEndianWriter view(std::span<std::uint8_t>(Host(qel::demo::kDemoViewAddress), qel::demo::kDemoViewSize));
    qel::demo::WriteDemoViewRecord(view, qel::demo::kDemoViewAddress, qel::demo::kDemoViewAddress);
    constexpr std::uint32_t kSceneRecord = kEffectArena + 0x30000;
    // The view words the depth key scales by, 0 in the demo, and the
    // view's distance factor.
    poker.F32(kSceneRecord, 0.0f);
    poker.F32(kSceneRecord + 4, 0.0f);
    poker.F32(kSceneRecord + 8, 1.0f);
    poker.U32(kSceneRecord + 16, qel::demo::kDemoViewAddress);
    std::uint32_t sequence = 10;
    const NativeMatrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return CollectNativeManagerEffects(reader, qel::demo::kDemoEffectManagerAddress, kSceneRecord, identity, sequence,
                                       true);
  };
  NativeEffectCollection collection = collect();
  // The eight visited objects add up: 1 hidden, 2 undrawn keys, 2 unsupported, 1 immediate and 2
  // filed.
  EXPECT_EQ(collection.visited, 8u);
  EXPECT_EQ(collection.culled, 0u);
  EXPECT_EQ(collection.hidden, 1u);
  EXPECT_EQ(collection.undrawnKeys, 2u);
  EXPECT_EQ(collection.unsupported, 2u);
  EXPECT_TRUE(collection.failures.empty());
  ASSERT_EQ(collection.immediate.size(), 1u);
  EXPECT_EQ(collection.immediate[0].object, qel::demo::DemoEffectExtraAddress(0));
  ASSERT_EQ(collection.filed.size(), 2u);
  EXPECT_EQ(collection.filed[0].bucketKey, 400u);
  EXPECT_EQ(collection.filed[1].bucketKey, 300u);
  EXPECT_EQ(collection.unknownDrawFunctions,
            (std::vector<std::uint32_t>{qel::demo::kGuestUnknownEffectDraw, qel::demo::kGuestBombAmmoDraw}));
  for (const std::vector<NativeEffectItem>* list : {&collection.immediate, &collection.filed}) {
    for (const NativeEffectItem& item : *list) EXPECT_FALSE(item.draws.empty()) << std::hex << item.object;
  }

  // A view record without its culling block.
  std::memset(Host(qel::demo::kDemoViewAddress + 0x120), 0, 104);
  std::uint32_t sequence = 0;
  const NativeMatrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Called directly, as collect would write the culling block back. The scene record from the
  // first call is still in place at this address.
  collection = CollectNativeManagerEffects(reader, qel::demo::kDemoEffectManagerAddress, kEffectArena + 0x30000,
                                           identity, sequence, true);
  EXPECT_EQ(collection.culled, 8u);
}

TEST_F(EffectPasses, AViewWithoutAManagerCountsAbsent) {
  World({kOther});
  // A leftover item from an earlier view; it must be cleared even when there is no manager to
  // collect from.
  shared_->effect_items.emplace_back();
  effects_->Record(context_);
  EXPECT_EQ(NativeEffectsPassCountersOfForTest(*effects_).absent, 1u);
  EXPECT_EQ(NativeEffectsPassCountersOfForTest(*effects_).frames, 0u);
  EXPECT_TRUE(shared_->effect_items.empty());
  EXPECT_TRUE(env_->logs.empty());
}

TEST_F(EffectPasses, MissingInputsReturnWithoutATrace) {
  List({{}});
  // Each round takes away one input: the camera, the scene, the owner, then the scene record. None
  // of them may count as a frame or as an absent manager.
  for (int i = 0; i < 4; ++i) {
    NativeFrameContext context = context_;
    env_->camera = i != 0;
    if (i == 1) context.scene = 0;
    if (i == 2) context.owner = 0;
    if (i == 3) context.scene_record = 0;
    effects_->Record(context);
  }
  EXPECT_EQ(NativeEffectsPassCountersOfForTest(*effects_).frames, 0u);
  EXPECT_EQ(NativeEffectsPassCountersOfForTest(*effects_).absent, 0u);
}

TEST_F(EffectPasses, ImmediateItemsAreDrawnAndFiledOnesHandedOn) {
  // The first and last objects are immediate, the middle two filed.
  List({{kNoDraws, 0, 0}, {kNoDraws, 2, 300}, {kNoDraws, 2, 400}, {kNoDraws, 0, 0}});
  // Filed items are numbered after the 10 records and, as map effects come first, after the 3 map
  // effects: bucket 300 gets 13 and bucket 400 gets 14. The handed-on list is ordered by bucket,
  // highest first, so 14 precedes 13.
  shared_->record_count = 10;
  shared_->map_effect_count = 3;
  shared_->map_effects_first = true;
  effects_->Record(context_);
  EXPECT_EQ(Drawn(*env_), "| e0:0 e0:0 ");
  ASSERT_EQ(shared_->effect_items.size(), 2u);
  EXPECT_EQ(shared_->effect_items[0].bucketKey, 400);
  EXPECT_EQ(shared_->effect_items[0].sequence, 14u);
  EXPECT_EQ(shared_->effect_items[1].sequence, 13u);
  EXPECT_EQ(shared_->effect_count, 2u);
  // Visited, filed and drawn, in that order.
  EXPECT_EQ(env_->published, (std::array<std::uint32_t, 3>{4, 2, 2}));
  ASSERT_EQ(env_->logs.size(), 1u);
  EXPECT_NE(env_->logs[0].find("Native full frame effects: frames=1 manager=0x"), std::string::npos);
  EXPECT_NE(env_->logs[0].find("visited=4 culled=0 hidden=0 immediate=2 drawn=2 filed=2"), std::string::npos);
}

TEST_F(EffectPasses, ARepeatedSceneCountsHeldFramesAndStillDraws) {
  List({{}});
  // Tells the pass that the scene is the same as in the frame before.
  inputs_.tick_frame = false;
  effects_->Record(context_);
  EXPECT_EQ(NativeEffectsPassCountersOfForTest(*effects_).held_frames, 1u);
  EXPECT_EQ(env_->published[2], 1u);
}

TEST_F(EffectPasses, HoldsEndAfterTheSliceOrDrawEverythingAtZero) {
  struct Case {
    std::int32_t slice_us;
    std::int64_t item_ns;
    int holds;
  };
  // A slice of 250 us is 250000 ns. At 300000 ns an item, each one overruns it, so five items need
  // five holds. At 100000 ns the third item crosses the limit, which leaves two for a second hold.
  // Zero and negative slices set no limit.
  const Case cases[] = {{0, 300000, 1}, {250, 300000, 5}, {250, 100000, 2}, {-4, 300000, 1}};
  for (const Case& c : cases) {
    // New passes, so the hold and slice counts of the last case do not add up.
    MakePasses();
    List(std::vector<Object>(5));
    env_->slice_us = c.slice_us;
    env_->item_ns = c.item_ns;
    effects_->Record(context_);
    EXPECT_EQ(env_->holds, c.holds) << c.slice_us << " " << c.item_ns;
    EXPECT_EQ(env_->published[2], 5u);
    // The extra slice is the one for getting the targets.
    EXPECT_EQ(NativeEffectsPassCountersOfForTest(*effects_).lock_slices, static_cast<std::uint64_t>(c.holds) + 1);
  }
}

TEST_F(EffectPasses, ATargetChangeAfterTheFirstSliceLeavesTheRestStale) {
  List(std::vector<Object>(5));
  env_->census = true;
  env_->slice_us = 250;
  env_->item_ns = 300000;
  // The first hold draws one item before its time is up; the second is refused and leaves the
  // other four stale.
  env_->stale_from_hold = 2;
  effects_->Record(context_);
  EXPECT_EQ(env_->published[2], 1u);
  bool stale = false;
  for (const Note& note : env_->notes) {
    if (note.class_name == "pass:effects" && note.reason == "stale") stale = note.count == 4;
  }
  EXPECT_TRUE(stale);
  // The next view starts afresh.
  env_->stale_from_hold = 0;
  // The fake's hold count runs on from the first call, so the refusal had to be switched off for
  // this view to draw all five.
  effects_->Record(context_);
  EXPECT_EQ(env_->published[2], 5u);
}

TEST_F(EffectPasses, NoTargetsLeaveTheImmediateItemsUndrawn) {
  List({{}, {kNoDraws, 2, 300}});
  env_->census = true;
  env_->targets = false;
  effects_->Record(context_);
  EXPECT_EQ(env_->published[2], 0u);
  // The filed item is handed on regardless, as the transparent pass draws it with targets of its
  // own.
  EXPECT_EQ(shared_->effect_items.size(), 1u);
  ASSERT_FALSE(env_->notes.empty());
  EXPECT_EQ(env_->notes.back().reason, "no_targets");
  // Only the immediate item counts as lost here, not the filed one.
  EXPECT_EQ(env_->notes.back().count, 1u);
}

TEST_F(EffectPasses, TheClassTableDecidesHowUnsupportedClassesAreLogged) {
  // Two objects share the first function and must give a single log line between them.
  List({{0x821152D0}, {0x821152D0}, {0x8210E220}, {0x82400000}});
  env_->census = true;
  effects_->Record(context_);
  // A second frame adds no lines: each class is logged once in the life of the pass, while the
  // census gets its entries every frame.
  effects_->Record(context_);
  std::vector<std::string> unsupported;
  for (const std::string& line : env_->logs) {
    if (line.find("unsupported class") != std::string::npos) unsupported.push_back(line);
  }
  ASSERT_EQ(unsupported.size(), 3u);
  EXPECT_EQ(unsupported[0],
            "Native full frame effects: unsupported class clBombAmmo01 (slot 4 0x821152d0, no effect builder; drawn by "
            "the models pass)");
  EXPECT_EQ(unsupported[1], "Native full frame effects: unsupported class clIKTest (slot 4 0x8210e220, not drawn)");
  EXPECT_EQ(unsupported[2], "Native full frame effects: unsupported class unknown (slot 4 0x82400000, not drawn)");
  int debug_only = 0, no_builder = 0, bomb = 0;
  for (const Note& note : env_->notes) {
    debug_only += note.reason == "effect_debug_only";
    no_builder += note.reason == "effect_no_builder";
    bomb += note.detail == "slot=0x821152D0";
  }
  // Two frames give two entries for each of these reasons. The class drawn by the models pass gets
  // no entry of this pass's own.
  EXPECT_EQ(debug_only, 2);
  EXPECT_EQ(no_builder, 2);
  EXPECT_EQ(bomb, 0);
}

TEST_F(EffectPasses, AfterThirtyTwoFailureTextsNoneIsLogged) {
  // One round more than the limit, with the same pass throughout, so the set of texts it has seen
  // keeps growing.
  for (int round = 0; round < 33; ++round) {
    List({{}});
    // Each round fails on an object address of its own.
    poker.U32(kNodes + 8, 0x10 + 0x10 * static_cast<std::uint32_t>(round));
    effects_->Record(context_);
  }
  int failures = 0;
  for (const std::string& line : env_->logs) failures += line.find(") not drawn: ") != std::string::npos;
  EXPECT_LE(failures, 32);
  // Past the limit the lines stop but the counting goes on.
  EXPECT_EQ(NativeEffectsPassCountersOfForTest(*effects_).total, 33u);
}

TEST_F(EffectPasses, AStoredEyeOffByOneBitCountsStale) {
  List({{}});
  // An unrotated view moved by 3, 4 and 5. With the scale of -1 the eye comes out at -3, -4, -5.
  env_->view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
  poker.F32(kGuestEyeScaleAddress, -1.0f);
  poker.U32(kGuestShaderReferenceAddress, kEye);
  const std::array<float, 3> eye = NativeGuestEyePosition(env_->view, -1.0f);
  EXPECT_EQ(eye, (std::array<float, 3>{-3, -4, -5}));
  for (int i = 0; i < 3; ++i) poker.F32(kEye + 192 + 4 * i, eye[i]);
  effects_->Record(context_);
  EXPECT_EQ(NativeEffectsPassCountersOfForTest(*effects_).stale_guest_eye, 0u);
  // Flips the lowest bit of the y word alone, which a comparison with a tolerance would miss.
  poker.U32(kEye + 192 + 4, std::bit_cast<std::uint32_t>(eye[1]) ^ 1u);
  effects_->Record(context_);
  EXPECT_EQ(NativeEffectsPassCountersOfForTest(*effects_).stale_guest_eye, 1u);
  // A stale eye is only counted; the item is drawn all the same.
  EXPECT_EQ(env_->published[2], 1u);
  // The eye lies 192 bytes in, and 0xFFFFFF40 + 0xC0 wraps round to 0, so the address must be
  // refused before it is read.
  poker.U32(kGuestShaderReferenceAddress, 0xFFFFFF40u);
  EXPECT_EQ(ErrorOf([&] { effects_->Record(context_); }), "guest shader reference overflow");
}

TEST_F(EffectPasses, WorldListsAreBounded) {
  // The first node links to itself, so the walk never meets the end node and has to stop at its
  // own bound.
  poker.U32(kWorldNodes, kWorldNodes);
  poker.U32(kWorldNodes + 8, kOther);
  GuestPageCache cache(reader, nullptr);
  EXPECT_EQ(ErrorOf([&] { FindNativeWorldObjectByClass(cache, kWorld, kEffectObjectManagerClass); }),
            "native world list does not terminate");
  // The end pointer is at 56, and 0xFFFFFFC8 + 0x38 is just past the top of the address space.
  EXPECT_EQ(ErrorOf([&] { FindNativeWorldObjectByClass(cache, 0xFFFFFFC8u, kEffectObjectManagerClass); }),
            "guest shader reference overflow");
  // The node itself fits, but its object word at 0xFFFFFFF8 + 8 does not.
  poker.U32(kWorldNodes, 0xFFFFFFF8u);
  EXPECT_EQ(ErrorOf([&] { FindNativeWorldObjectByClass(cache, kWorld, kEffectObjectManagerClass); }),
            "guest shader reference overflow");
  // The sequence is taken by reference, so the call needs an lvalue; the temporary owner keeps it
  // alive until the call is over.
  EXPECT_EQ(ErrorOf([&] { CollectNativeManagerEffects(reader, kOther, kView, {}, *std::make_unique<std::uint32_t>(0), true); }),
            "not a clEffectObjectManager");
}

// An item with just the two keys the merge sorts by; it has no draws, as the fake records only the
// keys.
NativeEffectItem Filed(std::uint16_t bucket, std::uint32_t sequence) {
  NativeEffectItem item;
  item.bucketKey = bucket;
  item.sequence = sequence;
  return item;
}

TEST_F(EffectPasses, TheTransparentPassDrawsTheMergedOrder) {
  auto frame = std::make_shared<NativeFullFrameModelFrame>();
  frame->items.resize(2);
  frame->items[0].bucket = 300;
  frame->items[0].sequence = 4;
  frame->items[1].bucket = 200;
  shared_->transparent_frame = frame;
  shared_->effect_items = {Filed(400, 7), Filed(300, 4), Filed(255, 0), Filed(256, 9)};
  // Map effects come with a sequence local to their own list. The pass adds the base, here the 4
  // records, so this one ties with the model and the effect at 300:4.
  NativeMapEffectItem map;
  map.bucket = 300;
  map.sequence = 0;
  shared_->map_effect_items.push_back(map);
  shared_->record_count = 4;
  shared_->map_effects_first = true;
  transparent_->Record(context_);
  // 400 first; at 300 the model, then the effect, then the map effect
  // (sequence 0 + 4); 256 last; 255 and the model at 200 dropped.
  EXPECT_EQ(Drawn(*tenv_), "| t400:7 m300:4 t300:4 g300:4 t256:9 ");
  // The pass uses up all three inputs, so the next view cannot draw them again.
  EXPECT_FALSE(shared_->transparent_frame);
  EXPECT_TRUE(shared_->effect_items.empty());
  EXPECT_TRUE(shared_->map_effect_items.empty());
  // The model frame is retained once, although only one of its two batches was drawn.
  ASSERT_EQ(tenv_->retained.size(), 1u);
  ASSERT_EQ(tenv_->logs.size(), 1u);
  // Seven items go in and the two below bucket 256 fall out, which leaves five. Four of those are
  // effect draws, map effect included, and the fifth is the model.
  EXPECT_NE(tenv_->logs[0].find("Native full frame transparent: frames=1 model_batches=2 effect_items=4 "
                                "map_effect_items=1 merged_items=5 effect_draws=4"),
            std::string::npos)
      << tenv_->logs[0];
}

TEST_F(EffectPasses, SequencesFollowTheGuestsOrderOfMapEffectsAndEffects) {
  for (const bool map_first : {true, false}) {
    MakePasses();
    // Everything shares bucket 300, so the sequence alone decides the order.
    List(std::vector<Object>(5, Object{kNoDraws, 2, 300}));
    shared_->record_count = 10;
    shared_->map_effects_first = map_first;
    shared_->map_effect_count = 3;
    for (std::uint32_t i = 0; i < 3; ++i) {
      NativeMapEffectItem map;
      map.bucket = 300;
      map.sequence = i;
      shared_->map_effect_items.push_back(map);
    }
    // The effects pass must run first: it files the items that the transparent pass then merges
    // with the map effects.
    effects_->Record(context_);
    transparent_->Record(context_);
    // Both orders start at the 10 records. With map effects first they take 10 to 12 and the five
    // effects 13 to 17; otherwise the effects take 10 to 14 and the map effects 15 to 17.
    EXPECT_EQ(Drawn(*tenv_), map_first ? "| g300:10 g300:11 g300:12 t300:13 t300:14 t300:15 t300:16 t300:17 "
                                       : "| t300:10 t300:11 t300:12 t300:13 t300:14 g300:15 g300:16 g300:17 ");
  }
}

TEST_F(EffectPasses, AModelsOnlyViewIsRetainedAndNothingElseRuns) {
  auto frame = std::make_shared<NativeFullFrameModelFrame>();
  frame->items.resize(1);
  frame->items[0].bucket = 500;
  shared_->transparent_frame = frame;
  transparent_->Record(context_);
  EXPECT_EQ(Drawn(*tenv_), "| m500:0 ");
  EXPECT_EQ(tenv_->retained.size(), 1u);
  // Nothing to draw: no trace.
  transparent_->Record(context_);
  // The first call released the model frame, so the second finds all three inputs empty and does
  // not count a frame.
  EXPECT_EQ(NativeTransparentPassCountersOfForTest(*transparent_).frames, 1u);
}

TEST_F(EffectPasses, TheTransparentPassStopsAtATargetChange) {
  shared_->effect_items = {Filed(400, 1), Filed(300, 2), Filed(300, 3)};
  tenv_->census = true;
  tenv_->slice_us = 250;
  tenv_->item_ns = 300000;
  tenv_->stale_from_hold = 2;
  transparent_->Record(context_);
  // The counter goes up once for the interrupted pass, while the census note carries the two items
  // left over.
  EXPECT_EQ(NativeTransparentPassCountersOfForTest(*transparent_).stale, 1u);
  ASSERT_FALSE(tenv_->notes.empty());
  EXPECT_EQ(tenv_->notes.back().reason, "stale");
  EXPECT_EQ(tenv_->notes.back().count, 2u);
}

}  // namespace
}  // namespace qel::native::test

namespace qel::native::test {
namespace {

// Random words where the world, its list, the manager and the effect list
// live: each call ends drawn, counted or with an exception, never worse.
TEST_F(EffectPasses, RandomGuestWordsNeverCrash) {
  // A fixed seed gives the same words on every run, so a failure can be repeated. It must not be
  // zero, because these shifts and xors would then yield nothing but zero.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state);
  };
  const auto word = [&] {
    // Mostly addresses near the records, sometimes anything.
    const std::uint32_t r = next();
    // One word in four is kept as it is; it is a multiple of 4 already, since its low two bits are
    // zero. The others are cut to a word-aligned offset below 0x40000 in the arena.
    return (r & 3) == 0 ? r : kEffectArena + (r % 0x40000 & ~3u);
  };
  int thrown = 0;
  for (int round = 0; round < 300; ++round) {
    for (std::uint32_t offset = 0; offset < 0x100; offset += 4) {
      poker.U32(kWorld + offset, word());
      poker.U32(kWorldNodes + offset, word());
      // Odd rounds keep the real class word, so a manager that is reached gets past the class
      // check and its random list is walked too.
      poker.U32(kManager + offset, (offset == 0 && (round & 1)) ? kGuestEffectManagerVtable : word());
      poker.U32(kNodes + offset, word());
    }
    try {
      // When this call throws, the transparent pass is skipped for the round and shared_ keeps
      // what it held. Later rounds therefore also start from half-finished state.
      effects_->Record(context_);
      transparent_->Record(context_);
    } catch (const std::exception&) {
      ++thrown;
    }
  }
  // At least one round must have ended in a reported error, or the words never reached the checks
  // this test is about.
  EXPECT_GT(thrown, 0);
}

}  // namespace
}  // namespace qel::native::test
