// The models pass over synthetic guest memory, a fake environment and a
// fake build; the source memo over fake services.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effects/effect_guest_fixture.h"
#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/passes/guest_list_walks.h"
#include "native_graphics/passes/native_full_frame_models_pass.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native::test {
namespace {

// Guest objects sit at fixed offsets in the effect arena so that a test can fill one without
// disturbing the next. kNodes is the near neighbour: it starts 0x100 bytes into the world's block,
// so a world field written at or past +0x100 lands in the list nodes.
constexpr std::uint32_t kView = kEffectArena + 0x20000;
constexpr std::uint32_t kWorld = kEffectArena + 0x21000;
constexpr std::uint32_t kNodes = kEffectArena + 0x21100;
constexpr std::uint32_t kContainer = kEffectArena + 0x22000;
constexpr std::uint32_t kStatic = kEffectArena + 0x23000;
constexpr std::uint32_t kMembers = kEffectArena + 0x24000;
constexpr std::uint32_t kVtables = kEffectArena + 0x25000;
constexpr std::uint32_t kBroken = kEffectArena + 0x26000;
constexpr std::uint32_t kRender = kEffectArena + 0x27000;

const NativeGuestClassInfo kBrokenClass{kGuestBrokenObjectVtable, "clBrokenObject", {}};

// Answers the pass from public fields that a test flips between records, and collects what the
// pass reports for comparison. Calls that stand for a locked section add one to locks.slices, so
// the lock_slices figure of a record can be worked out by counting calls. Services is handed the
// same locks but leaves them alone.
class FakeModelsEnvironment final : public NativeModelsPassEnvironment {
 public:
  bool StillRegistered(const NativeRenderEntry&) override { return true; }
  bool PassCamera(NativeViewCamera&) override { return camera; }
  std::uint32_t FrameSlot() override { return slot; }
  std::uint64_t GlobalFrame() override { return 41; }
  std::uint64_t GuestFrames() override { return 3; }
  bool CensusOn() override { return census; }
  bool MotionVectors() override { return false; }
  bool ReuseOff() override { return reuse_off; }
  bool AuditOn() override { return false; }
  std::optional<std::array<std::uint8_t, 16>> SharedParameter(const std::string&) override { return std::nullopt; }
  bool DescribeTargets(const NativeFrameContext&, NativeFullFrameModelPass&, NativeEffectPassLocks& locks) override {
    ++locks.slices;
    return targets;
  }
  bool Publish(const NativeFrameContext&, const std::shared_ptr<NativeFullFrameModelFrame>& frame,
               const std::shared_ptr<const NativeRenderRegistrySnapshot>&, std::uint64_t& renderer_draws,
               NativeEffectPassLocks& locks) override {
    ++locks.slices;
    if (!publish) return false;
    published.push_back(frame);
    // An empty frame is accepted but adds no draws and does not raise recorded, which lets a test
    // tell being published apart from being drawn.
    if (!frame->items.empty()) {
      renderer_draws += frame->items.size();
      ++recorded;
    }
    return true;
  }
  NativeModelSourceServices Services(NativeEffectPassLocks&, std::uint64_t&) override {
    NativeModelSourceServices services;
    // Each call makes a new object, but all are default-built and share one identity, so same_key
    // below treats a rebuilt material as equal to the old one.
    services.build_group = [](std::uint32_t, bool) { return std::make_shared<const NativeSceneGroupMaterial>(); };
    services.build_draw = [](const NativeModelBatchLayout&, std::uint32_t) { return nullptr; };
    services.same_key = [](const NativeSceneGroupMaterial& a, const NativeSceneGroupMaterial& b) {
      return a.identity == b.identity;
    };
    services.program_of = [](const NativeSceneGroupMaterial&) -> const void* { return nullptr; };
    services.slice = [this](const std::function<void(NativeModelSourceServices::Identity)>& work) {
      work({backend, 1});
    };
    return services;
  }
  std::shared_ptr<const NativeSceneMaterial> Intern(std::shared_ptr<const NativeSceneMaterial> m,
                                                    NativeEffectPassLocks& locks) override {
    ++locks.slices;
    return m;
  }
  void RunLocked(const std::function<void()>& work, NativeEffectPassLocks& locks) override {
    ++locks.slices;
    work();
  }
  void Phase(int phase) override { phases += std::to_string(phase) + " "; }
  void Declined(const char* subject, const std::string& text) override {
    declines.push_back(std::string(subject) + ": " + text);
  }
  void Census(NativeCoverageState, const std::string& class_name, const std::string& reason, std::uint64_t) override {
    notes.push_back(class_name + " " + reason);
  }
  void CensusBatch(std::span<const NativeCoverageObservation> batch) override {
    for (const NativeCoverageObservation& note : batch) {
      batches.push_back(std::to_string(static_cast<int>(note.state)) + " " + note.class_name + " " + note.reason);
    }
  }
  void Log(const std::string& line) override { logs.push_back(line); }

  std::vector<std::string> batches;
  bool camera = true, census = true, targets = true, publish = true, reuse_off = false;
  std::uint32_t slot = 0;
  const void* backend = this;
  int recorded = 0;
  std::string phases;
  std::vector<std::string> declines, notes, logs;
  std::vector<std::shared_ptr<NativeFullFrameModelFrame>> published;
};

// Fixture with one broken object registered and a view, a scene and a registry in the context,
// which is enough for Record to get past its empty-frame checks. The registry shares snapshot_, so
// an entry added after SetUp is seen by the next Record.
class ModelsPass : public EffectGuestTest {
 protected:
  void SetUp() override {
    EffectGuestTest::SetUp();
    poker.U32(kGuestShaderReferenceAddress, kRender);
    // No palette descriptor: the capacity then falls back to 68 bones. Tests that want another
    // value point this word at a descriptor.
    poker.U32(kRender + 36, 0);
    Make();
    snapshot_ = std::make_shared<NativeRenderRegistrySnapshot>();
    Entry(kBroken);
    poker.U32(kBroken, kGuestBrokenObjectVtable);
    poker.U32(kBroken + 708, 0x11223344);
    inputs_.registry = snapshot_;
    context_.frame = &inputs_;
    context_.view = kView;
    context_.scene = 1;
  }
  void Make(NativeFullFrameModelsBuild build = {}) {
    shared_ = std::make_shared<NativeFullFrameModelsShared>();
    auto env = std::make_unique<FakeModelsEnvironment>();
    // The pass takes ownership, so the plain pointer has to be read before the move. It is valid
    // until pass_ is replaced.
    env_ = env.get();
    pass_ = MakeNativeFullFrameModelsPass(reader, shared_, std::move(env), std::move(build));
  }
  void Entry(std::uint32_t object) {
    auto entry = std::make_shared<NativeRenderEntry>();
    entry->object = object;
    entry->class_info = &kBrokenClass;
    snapshot_->entries.PushBack(entry);
  }
  const NativeModelsPassCounters& Counters() { return NativeModelsPassCountersOfForTest(*pass_); }

  std::shared_ptr<NativeFullFrameModelsShared> shared_;
  std::shared_ptr<NativeRenderRegistrySnapshot> snapshot_;
  std::unique_ptr<NativeFramePass> pass_;
  FakeModelsEnvironment* env_ = nullptr;
  NativeFrameInputs inputs_;
  NativeFrameContext context_;
};

// A build whose frame holds items with the given blended flags.
NativeFullFrameModelsBuild Items(std::vector<std::uint8_t> blended) {
  return [blended](NativeFullFrameModels&, const NativeRenderRegistrySnapshot&, const NativeFullFrameModelCamera&,
                   const NativeFullFrameModelPass&, const NativeFullFrameModelSources& sources,
                   const NativeFullFrameModelPhaseCallback& phase) {
    phase(NativeFullFrameModelPhase::Visibility);
    sources.source_generation();
    NativeFullFrameBuiltModels built;
    built.frame = std::make_shared<NativeFullFrameModelFrame>();
    for (std::size_t i = 0; i < blended.size(); ++i) {
      NativeFullFrameModelItem item;
      item.blended = blended[i];
      item.sequence = static_cast<std::uint32_t>(i);
      built.frame->items.push_back(std::move(item));
    }
    // Seven records and one instance are marker sizes: the tests look for them in the shared
    // record_count and instance_list.
    built.frame->records.resize(7);
    built.frame->instances.push_back(nullptr);
    return built;
  };
}

TEST_F(ModelsPass, NoSnapshotOrViewIsEmptyAndClearsTheSharedState) {
  for (int i = 0; i < 3; ++i) {
    // The shared state is dirtied before each round, so a Record that returned early without
    // clearing it would be caught.
    shared_->transparent_frame = std::make_shared<NativeFullFrameModelFrame>();
    shared_->record_count = 9;
    NativeFrameContext context = context_;
    NativeFrameInputs inputs;
    // One cause per round: a zero view, inputs without a registry, and a registry with no entries.
    // The last empties the fixture's own snapshot for good, so it has to come after the others.
    if (i == 0) context.view = 0;
    if (i == 1) context.frame = &inputs;
    if (i == 2) snapshot_->entries = {};
    pass_->Record(context);
    EXPECT_EQ(Counters().empty, static_cast<std::uint64_t>(i + 1));
    EXPECT_FALSE(shared_->transparent_frame);
    EXPECT_EQ(shared_->record_count, 0u);
  }
}

TEST_F(ModelsPass, NoTargetsCountEmptyWithTheCensus) {
  env_->targets = false;
  pass_->Record(context_);
  EXPECT_EQ(Counters().empty, 1u);
  ASSERT_EQ(env_->notes.size(), 1u);
  EXPECT_EQ(env_->notes[0], "pass:models no_targets");
  EXPECT_TRUE(env_->published.empty());
}

TEST_F(ModelsPass, AStaleFrameRetainsNothing) {
  Make(Items({0, 1}));
  env_->publish = false;
  pass_->Record(context_);
  EXPECT_EQ(Counters().stale, 1u);
  EXPECT_FALSE(shared_->transparent_frame);
  EXPECT_FALSE(shared_->instance_list);
  // The record count is set from the build even though the publication was refused, while the
  // transparent frame and the instance list are kept back until one succeeds.
  EXPECT_EQ(shared_->record_count, 7u);
  EXPECT_EQ(env_->notes.back(), "pass:models stale");
}

TEST_F(ModelsPass, TheBlendedItemsGoToTheTransparentFrameInOrder) {
  // Items 1 and 3 are opaque and stay in the published frame; items 0 and 2 go to the transparent
  // frame. Both halves keep their relative order, which blending depends on.
  Make(Items({1, 0, 1, 0}));
  pass_->Record(context_);
  ASSERT_EQ(env_->published.size(), 1u);
  ASSERT_EQ(env_->published[0]->items.size(), 2u);
  EXPECT_EQ(env_->published[0]->items[1].sequence, 3u);
  ASSERT_TRUE(shared_->transparent_frame);
  ASSERT_EQ(shared_->transparent_frame->items.size(), 2u);
  EXPECT_EQ(shared_->transparent_frame->items[0].sequence, 0u);
  EXPECT_EQ(shared_->transparent_frame->items[1].sequence, 2u);
  ASSERT_TRUE(shared_->instance_list);
  EXPECT_EQ(shared_->instance_list->size(), 1u);
}

TEST_F(ModelsPass, AFrameWithoutOpaqueItemsIsStillRetainedButNotRecorded) {
  // The single item is blended, so the opaque frame is empty after the split. Publish still gets
  // it and succeeds, so the frame counter goes up while the fake records no draw.
  Make(Items({1}));
  pass_->Record(context_);
  EXPECT_EQ(env_->published.size(), 1u);
  EXPECT_EQ(env_->recorded, 0);
  EXPECT_EQ(Counters().frames, 1u);
}

TEST_F(ModelsPass, BrokenObjectsCopyTheirWordAndWrappingOnesAreRefused) {
  pass_->Record(context_);
  EXPECT_EQ(Counters().broken_objects, 1u);
  EXPECT_EQ(kuv::LoadBE32(reader.Bytes(kBroken + 712, 4)), 0x11223344u);
  // 0xFFFFFD3C + 708 is exactly 2^32, so the address of the word to copy wraps to 0. The pass
  // throws rather than read from the bottom of memory.
  Entry(0xFFFFFD3Cu);
  EXPECT_EQ(ErrorOf([&] { pass_->Record(context_); }), "guest shader reference overflow");
}

// With the census on the build's two coverage lists go to the census as
// one batch, the gathering's first; with it off nothing is noted.
TEST_F(ModelsPass, TheBuildsCoverageListsAreNotedAsOneBatch) {
  Make([](NativeFullFrameModels&, const NativeRenderRegistrySnapshot&, const NativeFullFrameModelCamera&,
          const NativeFullFrameModelPass&, const NativeFullFrameModelSources&, const NativeFullFrameModelPhaseCallback&) {
    NativeFullFrameBuiltModels built;
    built.frame = std::make_shared<NativeFullFrameModelFrame>();
    // The kinds Drawn, Declined and BucketZero come out as states 0, 1 and 2 in the batch strings,
    // so the expected text checks the mapping as well as the order.
    built.gather.declines = {{NativeModelDeclineKind::Drawn, 0x820077D8, "clBrokenObject", "models", 0.0f},
                             {NativeModelDeclineKind::Declined, 0x82001000, "clTree", "outside_box", 0.0f}};
    built.declines = {{NativeModelDeclineKind::BucketZero, 0x82002000, "clStrip", "bucket_zero", 0.0f}};
    return built;
  });
  for (const bool census : {true, false}) {
    SCOPED_TRACE(census);
    env_->census = census;
    env_->batches.clear();
    pass_->Record(context_);
    if (!census) {
      EXPECT_TRUE(env_->batches.empty());
      continue;
    }
    EXPECT_EQ(env_->batches, (std::vector<std::string>{"0 clBrokenObject models", "1 clTree outside_box",
                                                       "2 clStrip bucket_zero"}));
    // Nothing is noted a second time outside the batch.
    EXPECT_TRUE(env_->notes.empty()) << env_->notes.front();
  }
}

// The build sees the thread's frame slot in its tag and the guest's frame
// count, and interns its materials through the environment, one lock
// slice each, counted with the call's other slices.
TEST_F(ModelsPass, TheBuildSeesTheFrameSlotAndGuestFramesAndInternsInASlice) {
  // The build stored in pass_ writes to these locals by reference, so Record must not run once the
  // test body has ended.
  NativeFullFrameModelPass seen;
  std::shared_ptr<const NativeSceneMaterial> interned;
  Make([&](NativeFullFrameModels&, const NativeRenderRegistrySnapshot&, const NativeFullFrameModelCamera&,
           const NativeFullFrameModelPass& pass, const NativeFullFrameModelSources& sources,
           const NativeFullFrameModelPhaseCallback&) {
    seen.frame_tag = pass.frame_tag;
    seen.guest_frames = pass.guest_frames;
    interned = sources.intern_material(nullptr);
    return NativeFullFrameBuiltModels{std::make_shared<NativeFullFrameModelFrame>(), {}};
  });
  struct Case {
    std::uint32_t slot;
    std::uint32_t tag;
  };
  // Slot 0 gets the plain frame number 41. Another slot gets 0x40000000, the slot shifted left by
  // 8 and the low byte of frame + 1: slot 3 gives 0x40000000 + 0x300 + 0x2A. Two slots therefore
  // have different tags in the same frame.
  for (const Case& c : {Case{0, 41u}, Case{3, 0x4000032Au}, Case{0x3FF, 0x4003FF2Au}}) {
    env_->slot = c.slot;
    // The statistics line is written for the first four frames, so each of the three records here
    // adds one. A fifth case would find no new line.
    const std::size_t lines = env_->logs.size();
    pass_->Record(context_);
    EXPECT_EQ(seen.frame_tag, c.tag) << c.slot;
    EXPECT_EQ(seen.guest_frames, 3u);
    EXPECT_EQ(interned, nullptr);
    ASSERT_GT(env_->logs.size(), lines);
    // Targets, the intern and the publication.
    EXPECT_NE(env_->logs.back().find(" lock_slices=3 "), std::string::npos) << env_->logs.back();
  }
}

TEST_F(ModelsPass, ThePassRecordTakesThePaletteCapacityAndTheGatherOrder) {
  NativeFullFrameModelPass seen;
  Make([&](NativeFullFrameModels&, const NativeRenderRegistrySnapshot&, const NativeFullFrameModelCamera&,
           const NativeFullFrameModelPass& pass, const NativeFullFrameModelSources&,
           const NativeFullFrameModelPhaseCallback&) {
    seen.palette_capacity = pass.palette_capacity;
    seen.gather_order = pass.gather_order;
    seen.gather_split = pass.gather_split;
    seen.frame_tag = pass.frame_tag;
    return NativeFullFrameBuiltModels{std::make_shared<NativeFullFrameModelFrame>(), {}};
  });
  poker.U32(kRender + 36, kRender + 0x100);
  poker.U32(kRender + 0x100 + 16, 96);
  // The world: a container (members 1, 2 and a node of no object), a
  // static world (members 2, 3).
  poker.U32(kVtables + 8, kStaticGroupContainerSlot);
  // The word at +8 of an object's vtable tells the walk which kind of object it has, so two small
  // tables with just that word are enough.
  poker.U32(kVtables + 0x20 + 8, kStaticWorldTraversalSlot);
  poker.U32(kContainer, kVtables);
  poker.U32(kStatic, kVtables + 0x20);
  // Lays out a guest list. A node is 16 bytes, with the next pointer at +0 and the object at +8;
  // the header has the first node at +0 and the end node at +12. The end is the address just past
  // the last node and holds no object, so reaching it, not a null pointer, ends the walk.
  const auto list = [&](std::uint32_t header, std::uint32_t nodes, const std::vector<std::uint32_t>& objects) {
    for (std::uint32_t i = 0; i < objects.size(); ++i) {
      poker.U32(nodes + 16 * i, nodes + 16 * (i + 1));
      poker.U32(nodes + 16 * i + 8, objects[i]);
    }
    poker.U32(header, nodes);
    poker.U32(header + 12, nodes + 16 * static_cast<std::uint32_t>(objects.size()));
  };
  list(kWorld + 44, kNodes, {0, kContainer, kStatic});
  list(kContainer + 48, kMembers, {0x1001, 0, 0x1002});
  // 0x1002 is already in the order from the container and keeps that place, so the static world
  // adds just 0x1003. The order is 3 long, and the split, the number taken before the static
  // world's, is 2.
  list(kStatic + 372, kMembers + 0x100, {0x1002, 0x1003});
  context_.owner = kWorld;
  pass_->Record(context_);
  EXPECT_EQ(seen.palette_capacity, 96u);
  EXPECT_EQ(seen.gather_order, (std::vector<std::uint32_t>{0x1001, 0x1002, 0x1003}));
  EXPECT_EQ(seen.gather_split, 2u);
  EXPECT_EQ(seen.frame_tag, 41u);
  // 0x1FF + 1 is 0x200, whose low byte is 0: the frame part wraps inside its own byte and does not
  // spill into the slot's 0x300.
  EXPECT_EQ(NativeFullFrameModelFrameTag(3, 0x1FF), 0x40000300u);
  // A list that does not end: declined, the build goes on without order.
  poker.U32(kMembers + 0x110, kMembers + 0x100);
  // The static list's second node now leads back to its first, so the end node is out of reach and
  // the walk stops at its bound.
  pass_->Record(context_);
  EXPECT_TRUE(seen.gather_order.empty());
  EXPECT_EQ(seen.gather_split, 0xFFFFFFFFu);
  ASSERT_EQ(env_->declines.size(), 1u);
  EXPECT_EQ(env_->declines[0], "models gather order: native full-frame gather list does not reach its end");
}

// The gather walk's bounds: 256 world-list nodes and 0x20000 members are
// walked, one more of either declines the order (the build goes on
// without it); a palette object or descriptor pointer that wraps leaves
// the pass with the overflow text, a descriptor of 0 gives 68 bones.
TEST_F(ModelsPass, GatherListsAndPalettePointersAreBounded) {
  constexpr std::uint32_t kLong = 0x00800000;  // room for 0x20001 nodes of 16 bytes
  // The members start at +0x1000 and 0x20001 nodes take 0x200010 bytes, so the longest case ends
  // at +0x201010, inside the 0x220000 committed.
  Commit(kLong, 0x220000, kReadWrite);
  NativeFullFrameModelPass seen;
  Make([&](NativeFullFrameModels&, const NativeRenderRegistrySnapshot&, const NativeFullFrameModelCamera&,
           const NativeFullFrameModelPass& pass, const NativeFullFrameModelSources&,
           const NativeFullFrameModelPhaseCallback&) {
    seen.palette_capacity = pass.palette_capacity;
    seen.gather_order = pass.gather_order;
    seen.gather_split = pass.gather_split;
    return NativeFullFrameBuiltModels{std::make_shared<NativeFullFrameModelFrame>(), {}};
  });
  // A circular list at `header` of `count` nodes from `nodes`, each node's
  // object given by `object`.
  const auto list = [&](std::uint32_t header, std::uint32_t nodes, std::uint32_t count, auto object) {
    for (std::uint32_t i = 0; i < count; ++i) {
      poker.U32(nodes + 16 * i, nodes + 16 * (i + 1));
      poker.U32(nodes + 16 * i + 8, object(i));
    }
    poker.U32(header, nodes);
    poker.U32(header + 12, nodes + 16 * count);
  };
  poker.U32(kVtables + 8, kStaticGroupContainerSlot);
  poker.U32(kContainer, kVtables);
  context_.owner = kWorld;
  struct Case {
    const char* name;
    std::uint32_t world_nodes;  // the container is the last
    std::uint32_t members;
    std::size_t order;  // ~0: declined
  };
  // Each bound is tried at its last accepted value and at one past it. An order cannot have ~0
  // entries, so that value is free to mark the declined cases.
  const Case cases[] = {
      {"256 world nodes", 256, 2, 2},
      {"257 world nodes", 257, 2, ~std::size_t{0}},
      {"0x20000 members", 1, 0x20000, 0x20000},
      {"0x20001 members", 1, 0x20001, ~std::size_t{0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_->declines.clear();
    list(kWorld + 44, kLong, c.world_nodes, [&](std::uint32_t i) { return i + 1 == c.world_nodes ? kContainer : 0u; });
    // The members are all different, so none is dropped as a duplicate and the size of the order
    // equals the member count.
    list(kContainer + 48, kLong + 0x1000, c.members, [](std::uint32_t i) { return 0x1000 + i; });
    pass_->Record(context_);
    if (c.order == ~std::size_t{0}) {
      EXPECT_TRUE(seen.gather_order.empty());
      EXPECT_EQ(seen.gather_split, 0xFFFFFFFFu);
      ASSERT_EQ(env_->declines.size(), 1u);
      EXPECT_EQ(env_->declines[0], "models gather order: native full-frame gather list does not reach its end");
    } else {
      EXPECT_EQ(seen.gather_order.size(), c.order);
      EXPECT_TRUE(env_->declines.empty());
    }
  }
  EXPECT_EQ(seen.palette_capacity, 68u) << "no palette descriptor";
  // 0xFFFFFFF0 + 16 wraps to 0, so the descriptor's capacity word has no valid address. Below,
  // 0xFFFFFFE0 + 36 wraps one step earlier, at the shader reference itself.
  poker.U32(kRender + 36, 0xFFFFFFF0u);
  EXPECT_EQ(ErrorOf([&] { pass_->Record(context_); }), "guest shader reference overflow");
  poker.U32(kGuestShaderReferenceAddress, 0xFFFFFFE0u);
  EXPECT_EQ(ErrorOf([&] { pass_->Record(context_); }), "guest shader reference overflow");
}

// The camera block as the build takes it: 14 words from +96, the 26 from
// +288 (the words at +384 and +388 its last two), the word at +400.
TEST_F(ModelsPass, TheViewCameraIsTheGuestViewsBlockInHostOrder) {
  // Each word holds its own offset, so a field read from the wrong place shows which offset it
  // came from.
  for (std::uint32_t offset = 96; offset < 404; offset += 4) poker.U32(kView + offset, 0x10000000u + offset);
  const NativeFullFrameViewCamera camera = ReadNativeFullFrameCamera(reader, kView);
  for (std::uint32_t i = 0; i < camera.matrices.size(); ++i) EXPECT_EQ(camera.matrices[i], 0x10000000u + 96 + 4 * i);
  for (std::uint32_t i = 0; i < camera.block.size(); ++i) EXPECT_EQ(camera.block[i], 0x10000000u + 288 + 4 * i);
  EXPECT_EQ(camera.word_384, 0x10000000u + 384);
  EXPECT_EQ(camera.word_388, 0x10000000u + 388);
  EXPECT_EQ(camera.word_400, 0x10000000u + 400);
  // With this view the word at +400 begins at 0xFFFFFFFD and its last byte would lie at 2^32. One
  // address lower, the block would just fit.
  EXPECT_EQ(ErrorOf([&] { (void)ReadNativeFullFrameCamera(reader, 0xFFFFFE6Du); }), "guest shader reference overflow");
}

TEST_F(ModelsPass, TheStandInBuildRunsItsPhasesAndAdvancesTheCaches) {
  pass_->Record(context_);
  EXPECT_EQ(env_->phases, "0 1 2 -1 ");
  EXPECT_EQ(NativeModelsPassBuilderOf(*pass_).state().frame, 1u);
  // The first generation call sees the back end for the first time.
  EXPECT_EQ(NativeModelsPassMemoOfForTest(*pass_).counters.advances_backend, 1u);
}

TEST_F(ModelsPass, ReuseOffGivesAllOnesAndLeavesTheMemo) {
  env_->reuse_off = true;
  std::uint64_t generation = 0;
  Make([&](NativeFullFrameModels&, const NativeRenderRegistrySnapshot&, const NativeFullFrameModelCamera&,
           const NativeFullFrameModelPass&, const NativeFullFrameModelSources& sources,
           const NativeFullFrameModelPhaseCallback&) {
    generation = sources.source_generation();
    sources.group_material(0x5000);
    return NativeFullFrameBuiltModels{std::make_shared<NativeFullFrameModelFrame>(), {}};
  });
  // Make has replaced the environment, so the flag must be set on the new one.
  env_->reuse_off = true;
  pass_->Record(context_);
  // The variable starts at 0, so all ones must have come from the call. The group material asked
  // for in the build leaves neither an entry nor a build count in the memo.
  EXPECT_EQ(generation, ~0ull);
  EXPECT_EQ(NativeModelsPassMemoOfForTest(*pass_).size(), 0u);
  EXPECT_EQ(NativeModelsPassMemoOfForTest(*pass_).counters.builds, 0u);
}

TEST_F(ModelsPass, TheStatisticsLineIsWrittenAtFramesOneToFourAndEveryThousandth) {
  for (int i = 0; i < 2000; ++i) pass_->Record(context_);
  // Frames 1 to 4, 1000 and 2000 make six lines, so index 4 is frame 1000. rfind with position 0
  // matches at the start of the line alone.
  ASSERT_EQ(env_->logs.size(), 6u);
  EXPECT_EQ(env_->logs[0].rfind("Native full frame models: frames=1 empty=0 stale=0 entries=1 ", 0), 0u) << env_->logs[0];
  EXPECT_EQ(env_->logs[4].rfind("Native full frame models: frames=1000 ", 0), 0u);
  EXPECT_EQ(env_->logs[5].rfind("Native full frame models: frames=2000 ", 0), 0u);
  EXPECT_NE(env_->logs[0].find(" broken_objects=1 lock_slices="), std::string::npos);
}

// The memo over fake services.
struct FakeSources {
  // The callbacks capture the address of this struct, so it must not be copied or moved once
  // built, and it has to outlive the memo calls that use it.
  NativeModelSourceServices services;
  const void* backend = &services;
  int group_builds = 0;
  // Off, each build returns the same object; on, each returns a new one with an equal identity.
  // This is how a test gets a rebuild that is equivalent but not the same pointer.
  bool fresh_materials = false;
  std::shared_ptr<const NativeSceneGroupMaterial> material = std::make_shared<const NativeSceneGroupMaterial>();
  std::vector<std::string> warnings;

  FakeSources() {
    services.build_group = [this](std::uint32_t, bool) {
      ++group_builds;
      return fresh_materials ? std::make_shared<const NativeSceneGroupMaterial>() : material;
    };
    services.build_draw = [](const NativeModelBatchLayout&, std::uint32_t) { return nullptr; };
    services.same_key = [](const NativeSceneGroupMaterial& a, const NativeSceneGroupMaterial& b) {
      return a.identity == b.identity;
    };
    services.program_of = [](const NativeSceneGroupMaterial& m) -> const void* { return &m; };
    services.slice = [this](const std::function<void(NativeModelSourceServices::Identity)>& work) {
      work({backend, 0});
    };
    services.warn = [this](const std::string& line) { warnings.push_back(line); };
  }
};

TEST(ModelSourceMemo, ABackEndChangeAdvancesWithoutPreviousMaps) {
  FakeSources fake;
  NativeModelSourceMemo memo(16, 2048, 256, 8);
  // The generation starts at 0 and the first back end seen is itself a change, so the first call
  // advances to 1. This is also why advances_backend is 2 after one real change.
  EXPECT_EQ(memo.SourceGeneration(true, fake.services), 1u);
  memo.GroupMaterial(0x10, true, fake.services);
  EXPECT_EQ(memo.SourceGeneration(true, fake.services), 1u);
  int other = 0;
  fake.backend = &other;
  EXPECT_EQ(memo.SourceGeneration(true, fake.services), 2u);
  EXPECT_EQ(memo.counters.advances_backend, 2u);
  EXPECT_EQ(memo.size(), 0u);
  // On a back-end change the old entries are dropped outright. Moved to the previous maps, they
  // could be promoted again for the wrong back end.
  EXPECT_EQ(memo.previous_size(), 0u);
}

TEST(ModelSourceMemo, AnEquivalentRebuildKeepsTheCachedMaterial) {
  FakeSources fake;
  NativeModelSourceMemo memo(16, 2048, 256, 8);
  memo.SourceGeneration(true, fake.services);
  const auto first = memo.GroupMaterial(0x10, true, fake.services);
  fake.fresh_materials = true;
  // The entry is rebuilt and compared by same_key. As the two are equal, the cached object is
  // kept, so the generation does not move and pointers to the old material stay current.
  EXPECT_EQ(memo.SourceGeneration(true, fake.services), 1u);
  EXPECT_EQ(memo.counters.equivalents, 1u);
  EXPECT_EQ(memo.GroupMaterial(0x10, true, fake.services), first);
  EXPECT_EQ(memo.counters.reuses, 1u);
}

TEST(ModelSourceMemo, ACalmMemoIsPrunedAfter256ValidationsOnlyWithAnEntryNotLive) {
  FakeSources fake;
  NativeModelSourceMemo memo(16, 2048, 256, 8);
  memo.SourceGeneration(true, fake.services);
  memo.GroupMaterial(0x10, true, fake.services);
  memo.GroupMaterial(0x20, true, fake.services);
  // 0x10 stays in use; 0x20 is not used again.
  for (int call = 1; call < 256; ++call) {
    // Calls 1 to 255 validate without a change. Asking for 0x10 after each one keeps it live,
    // while 0x20 goes unused.
    ASSERT_EQ(memo.SourceGeneration(true, fake.services), 1u) << call;
    memo.GroupMaterial(0x10, true, fake.services);
  }
  // The 256th validation finds an entry that is not live and starts a new generation. Both entries
  // go to the previous maps, the live one too, and come back when asked for.
  EXPECT_EQ(memo.SourceGeneration(true, fake.services), 2u);
  EXPECT_EQ(memo.counters.advances_pruned, 1u);
  EXPECT_EQ(memo.size(), 0u);
  EXPECT_EQ(memo.previous_size(), 2u);
  // Promoted on use.
  memo.GroupMaterial(0x10, true, fake.services);
  EXPECT_EQ(memo.size(), 1u);

  // Every entry live: never pruned.
  NativeModelSourceMemo live(16, 2048, 256, 8);
  live.SourceGeneration(true, fake.services);
  live.GroupMaterial(0x10, true, fake.services);
  // 600 calls pass the 256 mark twice over, so a prune that ignored whether the entries are live
  // would show.
  for (int call = 0; call < 600; ++call) {
    live.SourceGeneration(true, fake.services);
    live.GroupMaterial(0x10, true, fake.services);
  }
  EXPECT_EQ(live.generation(), 1u);
}

TEST(ModelSourceMemo, RevalidationIsSlicedSixteenEntriesAtATime) {
  FakeSources fake;
  NativeModelSourceMemo memo(16, 2048, 256, 8);
  memo.SourceGeneration(true, fake.services);
  for (std::uint32_t i = 0; i < 33; ++i) memo.GroupMaterial(0x100 + i, true, fake.services);
  // The difference leaves out the slices used while filling the memo. 33 entries then need 16 + 16
  // + 1, three slices.
  const std::uint64_t before = memo.counters.slices;
  memo.SourceGeneration(true, fake.services);
  EXPECT_EQ(memo.counters.slices - before, 3u);
  EXPECT_EQ(memo.counters.validated, 33u);
}

TEST(ModelSourceMemo, AuditMismatchesAreWarnedForTheFirst32AndAtPowersOfTwo) {
  FakeSources fake;
  NativeModelSourceMemo memo(16, 2048, 256, 8);
  NativeModelBatchLayout layout;
  const std::pair<std::shared_ptr<const NativeSceneGroupMaterial>, std::shared_ptr<const NativeRetainedDraw>> kept{
      nullptr, nullptr};
  // The kept material is null while the rebuilt one has a program, so each audit is a mismatch.
  // Warnings come for 1 to 32 and then at 64, the next power of two: 33 lines for 64 mismatches.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(memo.Audit(layout, 0x10, kept, fake.services), "program rebuilt");
  EXPECT_EQ(memo.counters.audit_mismatches, 64u);
  ASSERT_EQ(fake.warnings.size(), 33u);
  EXPECT_NE(fake.warnings.back().find("reason=program rebuilt generation=0 audits=64 mismatches=64"),
            std::string::npos);
  const std::pair<std::shared_ptr<const NativeSceneGroupMaterial>, std::shared_ptr<const NativeRetainedDraw>> same{
      fake.material, nullptr};
  EXPECT_EQ(memo.Audit(layout, 0x10, same, fake.services), "");
}

}  // namespace
}  // namespace qel::native::test

namespace qel::native::test {
namespace {

TEST_F(ModelsPass, RandomGuestWordsNeverCrash) {
  // A xorshift generator with a fixed seed, so the run is the same each time and a failing round
  // can be repeated. The state must not be 0, as it would then stay 0.
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state);
  };
  const auto word = [&] {
    const std::uint32_t r = next();
    // About a quarter of the words are raw values; the rest are aligned addresses in the arena's
    // first 0x40000 bytes, so that walks go on into other random words instead of failing at the
    // first step.
    return (r & 3) == 0 ? r : kEffectArena + (r % 0x40000 & ~3u);
  };
  context_.owner = kWorld;
  int thrown = 0;
  for (int round = 0; round < 300; ++round) {
    for (std::uint32_t offset = 0; offset < 0x200; offset += 4) {
      poker.U32(kWorld + offset, word());
      poker.U32(kNodes + offset, word());
      poker.U32(kContainer + offset, word());
      poker.U32(kMembers + offset, word());
      poker.U32(kRender + offset, word());
    }
    // An exception is an accepted outcome for bad guest pointers. What must not happen is an
    // access fault or a walk without end.
    try {
      pass_->Record(context_);
    } catch (const std::exception&) {
      ++thrown;
    }
  }
  // At least one round has to end in a throw or a counted frame, which guards against all 300
  // being passed over as empty.
  EXPECT_GT(thrown + static_cast<int>(Counters().frames), 0);
}

}  // namespace
}  // namespace qel::native::test
