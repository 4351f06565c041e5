#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kuv/runtime/function_table.h"
#include "native_graphics/hooks/draw/instance_parameters_override.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_activation_readers.h"
#include "native_graphics/hooks/draw/native_device_stores.h"
#include "native_graphics/hooks/draw/lod_enqueue_override.h"
#include "native_graphics/hooks/draw/native_queued_group_setup.h"
#include "native_graphics/hooks/draw/native_static_group_report.h"
#include "native_graphics/hooks/draw/native_static_group_eligibility.h"
#include "native_graphics/hooks/draw/native_queued_instance_append.h"
#include "native_graphics/hooks/draw/scene_queue_override.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/hooks/draw/native_material_sampler_state.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/scene/camera_overrides.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "scene/scene_test_fixture.h"
#include "native_graphics/hooks/draw/native_queued_scene_draws.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

// The addresses from here to kSource lie in the 0x40000 bytes from 0x82300000 that Reset clears.
// The shader and material addresses at 0x8239xxxx used further down lie outside that block, so
// Reset leaves what a test writes there.
constexpr std::uint32_t kDeviceHolderObject = 0x82300000;
constexpr std::uint32_t kDevice = 0x82301000;
constexpr std::uint32_t kQueue = 0x82310000;
constexpr std::uint32_t kQueueB = 0x82310040;
constexpr std::uint32_t kGeometry = 0x82311000;
constexpr std::uint32_t kIndexResource = 0x82312000;
constexpr std::uint32_t kDeclarationHolder = 0x82312100;
constexpr std::uint32_t kMaterialHolder = 0x82312200;
constexpr std::uint32_t kMaterial = 0x82312300;
constexpr std::uint32_t kObjects = 0x82320000;
constexpr std::uint32_t kSource = 0x82330000;

// Records are 0x40 bytes apart, so Object(5) is 0x82320140. Word +0 names the record's object,
// here the record itself, +4 is the next link of a guest list, and +8 is the mark that TestCapture
// reads.
std::uint32_t Object(std::uint32_t i) { return kObjects + 0x40 * i; }

// What the stand-ins saw, in order.
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}
// Gives lower-case digits without a prefix, so 24 is recorded as 18. Expected strings are built
// with this function or written out in the same form.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}
void Record(const std::string& call) { Calls().push_back(call); }

bool InImage(std::uint32_t address) { return address >= 0x82000000u && address <= 0x82590000u; }
std::uint32_t LoadWord(std::uint8_t* base, std::uint32_t address) { return kuv::LoadBE32(PPCHostAddress(base, address)); }
void StoreWord(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
  kuv::StoreBE32(PPCHostAddress(base, address), value);
}

// The entry holds r5, the stream's address, and r7, the stride, so the fixture's stride of 24
// shows up as 18.
void StreamSetter(PPCContext& ctx, std::uint8_t*) { Record("stream " + Hex(ctx.r5.u32) + " " + Hex(ctx.r7.u32)); }
void DeclarationSetter(PPCContext& ctx, std::uint8_t*) { Record("declaration " + Hex(ctx.r4.u32)); }
void IndexSetter(PPCContext& ctx, std::uint8_t*) { Record("indices " + Hex(ctx.r4.u32)); }
void MaterialActivation(PPCContext& ctx, std::uint8_t*);
// A guest step runs with the bridge free: its own hooks lock it.
void NoteHeldBridge() {
  Bridge& bridge = BridgeInstance();
  // try_lock lets a held bridge show up in the record, where a plain lock would wait for it and
  // hang the test.
  if (!bridge.mutex.try_lock()) {
    Record("bridge held");
    return;
  }
  bridge.mutex.unlock();
}
void InstanceSetup(PPCContext& ctx, std::uint8_t*) {
  NoteHeldBridge();
  Record("setup " + Hex(ctx.r3.u32));
}
// The index count is recorded in decimal, unlike the addresses. GuestSceneQueue records no draws,
// so a draw entry shows that the host ran the object's guest steps itself.
void IndexedDraw(PPCContext& ctx, std::uint8_t*) { Record("draw " + std::to_string(ctx.r7.u32)); }
// The guest's scene queue routine as the Part describes it, bounded.
void GuestSceneQueue(PPCContext& ctx, std::uint8_t* base) {
  Record("guest queue");
  const std::uint32_t queue = ctx.r3.u32;
  // The word at +8 is the value that ends the list and need not be zero: a queue whose +4 equals
  // its +8 is empty.
  const std::uint32_t terminal = LoadWord(base, queue + 8);
  int walked = 0;
  // Bounded and inside the test's memory, where the title's own routine
  // would fault.
  for (std::uint32_t node = LoadWord(base, queue + 4); node != terminal && walked < 64 && InImage(node); ++walked) {
    Record("setup " + Hex(LoadWord(base, node)));
    node = LoadWord(base, node + 4);
  }
  // The host path also leaves 0 in the head after drawing a group, so a test can check +4 in the
  // same way whichever path ran.
  StoreWord(base, queue + 4, 0);
}
// The native answers in these tests are part counts of 1 and 2, so 77 shows that the guest's own
// result reached the caller.
void GuestLodEnqueue(PPCContext& ctx, std::uint8_t*) {
  Record("guest enqueue " + Hex(ctx.r3.u32));
  ctx.r3.u64 = 77;
}

const PPCFuncMapping kFunctions[] = {
    {kGuestVertexStreamSetter, &StreamSetter},
    {kGuestDeclarationSetter, &DeclarationSetter},
    {kGuestIndexBufferSetter, &IndexSetter},
    {kGuestSceneMaterialActivation, &MaterialActivation},
    {kGuestInstanceSetup, &InstanceSetup},
    {kGuestIndexedDraw, &IndexedDraw},
    {kGuestSceneQueueRoutine, &GuestSceneQueue},
    {kGuestLodEnqueue, &GuestLodEnqueue},
    {0, nullptr},
};

// The direct step's capture, for the cases that need native instances:
// objects whose word +8 is 1 are taken.
test::SceneWorld* g_world = nullptr;
// A mark of 1 yields an instance keyed by the object. A mark of 2 fills the same result and then
// refuses, so a caller that ignored the return value would draw an object the guest draws too. The
// view is copied from the group, which keeps consecutive captures in one batch.
bool TestCapture(NativeQueuedGroupCall& call, std::uint32_t object, NativeQueuedCaptureResult& result) {
  const std::uint32_t mark = LoadWord(call.base, object + 8);
  if (mark != 1 && mark != 2) return false;
  auto instance = std::make_shared<NativeSceneInstance>();
  instance->desc = g_world->Object();
  instance->key = object;
  result.instance = instance;
  result.view = call.group.sceneView;
  // 2: a capture that gives up after filling the result.
  return mark == 1;
}
// While set, the material activation gives the group a published geometry
// and a material, so that the direct step runs.
bool g_give_native_inputs = false;
// While non-zero, the material activation also gives the group, as a
// first published draw would, its world route at this register and a
// geometry to draw.
std::uint32_t g_give_world_route = 0;
// What the group held when its material was activated.
std::optional<NativeQueuedSceneGroup> g_activated;
// What the activation's observation leaves: its pair bound and the
// device's published vertex shader binding.
constexpr std::uint32_t kBoundVertexShader = 0x82390000;
constexpr std::uint32_t kBoundPixelShader = 0x82391000;
// What a case changes after the group took its pair: the observed pair,
// the published vertex binding.
struct BoundAfterActivation {
  std::uint32_t vertex = kBoundVertexShader;
  std::uint32_t pixel = kBoundPixelShader;
  std::uint32_t published_vertex = kBoundVertexShader;
};
// MaterialActivation publishes this while one of the two switches above is on. Reset puts the
// default pair back, so a case has to set it after Reset.
BoundAfterActivation g_bound;
// Leaves the state that the direct step compares with the group: the observed shader pair and the
// vertex binding published for kDevice. All three are written under one bridge lock, so they
// change together.
void ObserveBound(const BoundAfterActivation& bound) {
  BridgeLock lock(BridgeInstance());
  ActivationObservationLocked().active_vertex_shader = bound.vertex;
  ActivationObservationLocked().active_pixel_shader = bound.pixel;
  PublishNativeVertexShaderBindingLocked(kDevice, bound.published_vertex);
}
void MaterialActivation(PPCContext& ctx, std::uint8_t*) {
  Record("material " + Hex(ctx.r3.u32));
  if (CurrentQueuedSceneGroup() != nullptr) g_activated = *CurrentQueuedSceneGroup();
  if ((g_give_native_inputs || g_give_world_route != 0) && CurrentQueuedSceneGroup() != nullptr) {
    // The group's keys are a fixed pair, while ObserveBound publishes g_bound, which a case may
    // have altered. By default the two agree; the refusal rows make them differ.
    CurrentQueuedSceneGroup()->vertexShaderKey = kBoundVertexShader;
    CurrentQueuedSceneGroup()->pixelShaderKey = kBoundPixelShader;
    ObserveBound(g_bound);
  }
  if (g_give_native_inputs && CurrentQueuedSceneGroup() != nullptr) {
    NativeQueuedSceneGroup& group = *CurrentQueuedSceneGroup();
    group.publishedGeometry = std::make_shared<NativeSceneGroupGeometry>();
    group.retainedMaterial = g_world->Material();
  }
  if (g_give_world_route != 0 && CurrentQueuedSceneGroup() != nullptr) {
    NativeQueuedSceneGroup& group = *CurrentQueuedSceneGroup();
    group.publishedGeometry =
        std::make_shared<NativeSceneGroupGeometry>(NativeSceneGroupGeometry{kQueue, 1, g_world->Draw(), std::nullopt});
    group.retainedMaterial = g_world->Material();
    group.worldRouteKnown = true;
    group.worldRegister = g_give_world_route;
  }
}

class SceneQueueTest : public ::testing::Test, public qel::test::GuestTestWorld {
 public:
  // The image is started before the overrides are installed, because they replace functions of
  // that image. Reset comes last, since it writes guest memory that does not exist until Start has
  // run.
  void SetUp() override {
    Start(qel::test::GuestTestImage(kFunctions));
    ASSERT_TRUE(InstallSceneQueueOverride());
    ASSERT_TRUE(InstallLodEnqueueOverride());
    Reset();
  }
  // An activation object of shaders `vertex` and `pixel` with empty lists
  // (and the title's guard words) as the static-group eligibility reads it.
  void WriteEligibleMaterial(std::uint32_t material, std::uint32_t vertex, std::uint32_t pixel) {
    // Builds the pointer chain to the two shaders. For material 0x82399000, p is 0x82399100: the
    // word at material + 108 leads to p, p leads to p + 8, which holds the vertex shader, and p +
    // 4 leads to p + 16, whose next word holds the pixel shader.
    const std::uint32_t p = material + 0x100;
    SetWord(material + 108, p);
    SetWord(p, p + 8);
    SetWord(p + 8, vertex);
    SetWord(p + 4, p + 16);
    SetWord(p + 20, pixel);
    // A zero at each of these offsets is the count of an empty list, so the eligibility finds no
    // entries to object to. The two words after it are fixed guest globals, outside the material.
    for (const std::uint32_t count : {8u, 32u, 44u, 68u, 80u, 92u, 104u}) SetWord(material + count, 0);
    SetWord(0x8200964C, 0x3B808081);
    SetWord(0x82003198, 0x42000000);
  }
  // Runs before each test and again between the cases of table tests, so a case starts with zero
  // counters, an empty call record and default guest words. It leaves the registered sources, the
  // scene back end and g_give_world_route alone; TearDown or the test itself clears those.
  void Reset() {
    ResetNativeOverridesStoppedForTest();
    // The group reports log by occurrence counts of the whole process.
    ResetNativeStaticGroupReportsForTest();
    ResetSceneQueueCountersForTest();
    ResetQueuedAppendCountersForTest();
    ResetQueuedSetupCountersForTest();
    Calls().clear();
    g_world = &world;
    g_give_native_inputs = false;
    g_activated.reset();
    g_bound = {};
    SetNativeQueuedCapture(nullptr);
    {
      BridgeLock lock(BridgeInstance());
      ActivationObservationLocked().active_vertex_shader = 0;
      ActivationObservationLocked().active_pixel_shader = 0;
      ResetNativeInstanceStateForTest();
    }
    FLAGS_qel_native_scene_queued_storage_() = true;
    FLAGS_qel_native_shader_bridge_storage_() = true;
    // Clears 0x82300000 up to 0x8233FFFF. It has to come before the words below, which lie inside
    // that block and would be erased by it.
    std::memset(Host(0x82300000), 0, 0x40000);
    for (std::uint32_t i = 0; i < 8; ++i) SetWord(Object(i), Object(i));  // a queued record's +0: its object
    // The device is found through two reads: the holder word names an object, and that object's
    // word at +8 is kDevice.
    SetWord(kGuestSceneDeviceHolder, kDeviceHolderObject);
    SetWord(kDeviceHolderObject + 8, kDevice);
    SetWord(kQueue + 12, kGeometry);
    SetWord(kGeometry, kMaterialHolder);
    SetWord(kMaterialHolder + 16, kMaterial);
    SetWord(kGeometry + kGroupGeometryStride, 24);
    SetWord(kGeometry + kGroupGeometryIndexResource, kIndexResource);
    SetWord(kIndexResource + 4, 0x1234);
    SetWord(kGeometry + kGroupGeometryDeclaration, kDeclarationHolder);
    SetWord(kDeclarationHolder + 28, 0xDEC1);
    // Seven indices hold two whole triangles, so draws that use this word read 6. Tests that
    // publish a geometry with 12 indices can therefore tell which of the two counts was used.
    SetWord(kGeometry + kGroupGeometryIndexCount, 7);
    ThisThreadSceneWalk().scene_queues = nullptr;
    // The queues run inside the scene's frame, as the render helper's do.
    BridgeLock lock(BridgeInstance());
    BridgeInstance().frame_open = true;
  }
  void TearDown() override {
    ThisThreadSceneWalk().scene_queues = nullptr;
    SetNativeQueuedCapture(nullptr);
    FLAGS_qel_native_scene_queued_storage_() = false;
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_scene_reject_compatibility_storage_() = false;
    {
      BridgeLock lock(BridgeInstance());
      // Dropped under the lock, since the sources, the back end and the open frame are bridge
      // state that the next test would otherwise inherit.
      SceneMirror().sources = NativeSceneSources();
      BridgeInstance().scene_backend.reset();
      BridgeInstance().frame_open = false;
    }
    Stop();
  }

  // A guest list of the objects, linked as the guest's enqueue links them.
  void GuestList(std::uint32_t queue, std::initializer_list<std::uint32_t> objects) {
    // Taking the arguments backwards and putting each at the head leaves the list in argument
    // order. For {A, B}, B gets link 0 and becomes the head, then A gets link B and becomes the
    // head. The terminal word is 0, so no arguments give an empty queue.
    SetWord(queue + 4, 0);
    SetWord(queue + 8, 0);
    for (auto it = std::rbegin(objects); it != std::rend(objects); ++it) {
      SetWord(*it, *it);  // a queued record's word +0 is its object
      SetWord(*it + 4, Word(queue + 4));
      SetWord(queue + 4, *it);
    }
  }
  void RunQueue(std::uint32_t queue = kQueue) {
    PPCContext ctx{};
    // The routine builds a 128-byte frame below r1. Left at 0, r1 would have no room for it and
    // the group would go to the guest routine, as the stack test shows with 127.
    ctx.r1.u64 = qel::test::kGuestStackTop;
    ctx.r3.u64 = queue;
    sub_821D96D8(ctx, base());
  }
  void RegisterSources(std::initializer_list<std::uint32_t> objects) {
    RegisterSources(std::vector<std::uint32_t>(objects));
  }
  void RegisterSources(const std::vector<std::uint32_t>& objects) {
    BridgeLock lock(BridgeInstance());
    NativeSceneSources& sources = SceneMirror().sources;
    sources.RegisterOwner(kSource, 0);
    std::vector<NativeScenePart> parts;
    std::uint32_t index = 0;
    for (const std::uint32_t object : objects) {
      NativeScenePart part;
      part.key = object;
      part.index = index++;
      // All parts name kQueue, which makes it one group among the sources. The publication tests
      // look that group up to learn its revision, so they have to call this first.
      part.group = kQueue;
      parts.push_back(part);
    }
    ASSERT_TRUE(sources.SetOwnerParts(kSource, parts));
  }
  int Count(const std::string& call) const {
    int n = 0;
    // Whole entries are compared, not prefixes, so an expected string must carry the same
    // arguments as the recorded call.
    for (const std::string& c : Calls()) n += c == call ? 1 : 0;
    return n;
  }

  // g_world points at this member, and the test framework builds a new fixture for each test,
  // which is why Reset sets the pointer again.
  test::SceneWorld world;
};

using Strings = std::vector<std::string>;

TEST_F(SceneQueueTest, OffTheGuestRoutineRunsAndTheGroupCompletesWithNoBoundary) {
  FLAGS_qel_native_scene_queued_storage_() = false;
  GuestList(kQueue, {Object(0), Object(1)});
  qel::test::LogCapture log;
  RunQueue();
  EXPECT_EQ(Calls(), (Strings{"guest queue", "setup " + Hex(Object(0)), "setup " + Hex(Object(1))}));
  EXPECT_TRUE(log.Contains("group=0x82310000 completed=true recorded_batches=0 compatibility_calls=0 "
                           "boundary_mask=0x0"))
      << log.Text();
}

TEST_F(SceneQueueTest, WithoutTheShaderBridgeTheGuestRoutineRunsAsBoundaryZero) {
  FLAGS_qel_native_shader_bridge_storage_() = false;
  GuestList(kQueue, {Object(0)});
  qel::test::LogCapture log;
  RunQueue();
  EXPECT_EQ(Calls(), (Strings{"guest queue", "setup " + Hex(Object(0))}));
  // Boundary 0 is bit 0 of the mask, hence 0x1, and handing over the whole group counts as a
  // single compatibility call, however many objects it holds.
  EXPECT_TRUE(log.Contains("completed=true recorded_batches=0 compatibility_calls=1 boundary_mask=0x1")) << log.Text();
}

TEST_F(SceneQueueTest, AnEmptyQueueSetsNothingUpAndWritesNothing) {
  // Head and terminal are equal but not zero, which still means empty. The unchanged 0x55
  // afterwards shows that the early exit skips the zero that a drawn group leaves in the head.
  SetWord(kQueue + 4, 0x55);
  SetWord(kQueue + 8, 0x55);
  RunQueue();
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Word(kQueue + 4), 0x55u);
}

TEST_F(SceneQueueTest, TheGuestListTakesTheGuestStepsInOrderAndIsEmptied) {
  GuestList(kQueue, {Object(0), Object(1)});
  qel::test::LogCapture log;
  RunQueue();
  EXPECT_EQ(Calls(), (Strings{"stream " + Hex(kGeometry + 4) + " 18", "declaration dec1",
                              "indices " + Hex(kGeometry + kGroupGeometryIndexBuffer), "material " + Hex(kMaterial),
                              "setup " + Hex(Object(0)), "draw 6", "setup " + Hex(Object(1)), "draw 6"}));
  EXPECT_EQ(Word(kQueue + 4), 0u);
  // Six calls for two objects: one for the geometry (stream, declaration and indices together),
  // one for the material, and a setup and a draw for each object, 1 + 1 + 2 * 2. They set mask
  // bits 1 to 4, which is 0x1e.
  EXPECT_TRUE(log.Contains("completed=true recorded_batches=0 compatibility_calls=6 boundary_mask=0x1e")) << log.Text();
  EXPECT_EQ(SceneQueueCounters().groups, 0u);  // only groups from native queues count
}

TEST_F(SceneQueueTest, TheIndexCountIsTruncatedToWholeTriangles) {
  for (const auto& [count, drawn] : std::vector<std::pair<std::int32_t, std::string>>{
           {7, "draw 6"}, {6, "draw 6"}, {2, "draw 0"}, {-7, "draw " + std::to_string(static_cast<std::uint32_t>(-6))}}) {
    Calls().clear();
    SetWord(kGeometry + kGroupGeometryIndexCount, static_cast<std::uint32_t>(count));
    GuestList(kQueue, {Object(0)});
    RunQueue();
    EXPECT_EQ(Count(drawn), 1) << count;
  }
}

TEST_F(SceneQueueTest, TheNativeListIsDrawnInAppendOrderAndCounted) {
  NativeSceneQueueRegistry queues;
  // Object 2 goes in before object 1, so the expected record can tell append order from address
  // order. The entry for kQueueB has to survive the run, which takes the entries of its own queue
  // and no others.
  AppendNativeSceneQueue(queues, kQueue, Object(2));
  AppendNativeSceneQueue(queues, kQueue, Object(1));
  AppendNativeSceneQueue(queues, kQueueB, Object(3));
  ThisThreadSceneWalk().scene_queues = &queues;
  // Equal non-zero words mean that the guest list is empty, which the native list needs to be
  // drawn here. A guest entry beside native ones sends the group to the guest routine, as the next
  // test shows.
  SetWord(kQueue + 4, 9);
  SetWord(kQueue + 8, 9);
  RunQueue();
  EXPECT_EQ(Calls(), (Strings{"stream " + Hex(kGeometry + 4) + " 18", "declaration dec1",
                              "indices " + Hex(kGeometry + kGroupGeometryIndexBuffer), "material " + Hex(kMaterial),
                              "setup " + Hex(Object(2)), "draw 6", "setup " + Hex(Object(1)), "draw 6"}));
  EXPECT_EQ(Word(kQueue + 4), 0u);
  EXPECT_FALSE(queues.HasQueue(kQueue));
  EXPECT_TRUE(queues.HasQueue(kQueueB));
  EXPECT_EQ(SceneQueueCounters().instances, 2u);
  EXPECT_EQ(SceneQueueCounters().groups, 1u);
}

// The guest's data, not the override, decides these: each hands the whole
// group to the guest's routine before any object, the native list linked
// into the guest queue first, and each object is drawn once.
TEST_F(SceneQueueTest, FailuresBeforeTheFirstObjectGoToTheGuestRoutineWithTheNativeList) {
  struct Case {
    // prepare runs after Reset and after the native entries are appended, so it can damage default
    // words. drawn holds the last entries expected in the record, and an empty list means they are
    // not compared.
    const char* name;
    void (*prepare)(SceneQueueTest&);
    bool native_list;
    Strings drawn;
  };
  // Native entries are linked in front of the guest's one at a time. With object 5 waiting, object
  // 0 makes the list 0, 5 and object 1 then makes it 1, 0, 5, which is the order the first row
  // expects.
  const Case cases[] = {
      {"untracked guest producer", [](SceneQueueTest& t) { t.GuestList(kQueue, {Object(5)}); }, true,
       {"setup " + Hex(Object(1)), "setup " + Hex(Object(0)), "setup " + Hex(Object(5))}},
      {"no index resource",
       [](SceneQueueTest& t) {
         t.GuestList(kQueue, {Object(5)});
         t.SetWord(kIndexResource + 4, kDeclarationHolder);
       },
       false, {"setup " + Hex(Object(5))}},
      {"index resource 0",
       [](SceneQueueTest& t) {
         t.GuestList(kQueue, {Object(5)});
         t.SetWord(kGeometry + kGroupGeometryIndexResource, 0);
       },
       false, {"setup " + Hex(Object(5))}},
      {"a cycle",
       [](SceneQueueTest& t) {
         t.GuestList(kQueue, {Object(5), Object(6)});
         t.SetWord(Object(6) + 4, Object(5));
       },
       false, {}},
  };
  for (const Case& c : cases) {
    Reset();
    NativeSceneQueueRegistry queues;
    if (c.native_list) {
      AppendNativeSceneQueue(queues, kQueue, Object(0));
      AppendNativeSceneQueue(queues, kQueue, Object(1));
    }
    ThisThreadSceneWalk().scene_queues = &queues;
    c.prepare(*this);
    qel::test::LogCapture log;
    RunQueue();
    EXPECT_EQ(Count("guest queue"), 1) << c.name;
    EXPECT_EQ(Count("draw 6"), 0) << c.name;
    EXPECT_EQ(Count("material " + Hex(kMaterial)), 0) << c.name;
    if (!c.drawn.empty()) {
      // Compares the tail of the record, because the entry for the guest routine itself comes
      // before the setups.
      const Strings seen(Calls().end() - static_cast<std::ptrdiff_t>(c.drawn.size()), Calls().end());
      EXPECT_EQ(seen, c.drawn) << c.name;
    }
    EXPECT_TRUE(log.Contains("sub_821D96D8")) << c.name << log.Text();
    EXPECT_FALSE(NativeOverridesStopped()) << c.name;
    // Reset zeroes the counters for each case, so the 1 is this case's own group and not a running
    // total.
    EXPECT_EQ(SceneQueueCounters().guest_groups, 1u) << c.name;
    ThisThreadSceneWalk().scene_queues = nullptr;
  }
}

TEST_F(SceneQueueTest, AStackTooSmallForTheFrameLeavesTheGroupToTheGuest) {
  for (const auto& [stack, guest] : std::vector<std::pair<std::uint32_t, bool>>{{127, true}, {qel::test::kGuestStackTop, false}}) {
    Calls().clear();
    GuestList(kQueue, {Object(0)});
    PPCContext ctx{};
    ctx.r1.u64 = stack;
    ctx.r3.u64 = kQueue;
    sub_821D96D8(ctx, base());
    EXPECT_EQ(Count("guest queue"), guest ? 1 : 0) << stack;
    EXPECT_EQ(Count("setup " + Hex(Object(0))), 1) << stack;
    if (!guest) {
      EXPECT_EQ(Word(stack - 128), stack);  // the frame's back chain
    }
  }
}

// After the first object: what was not recorded takes the guest's steps,
// the queue is emptied, and no object is drawn twice.
TEST_F(SceneQueueTest, AFailedRecordingGivesTheUnrecordedObjectsTheGuestStepsOnce) {
  RegisterSources({Object(0), Object(1), Object(2)});
  SetNativeQueuedCapture(&TestCapture);
  g_give_native_inputs = true;
  SetWord(Object(0) + 8, 1);  // native
  SetWord(Object(2) + 8, 1);  // native
  // Object 1 carries no mark, so the capture refuses it and it takes the guest's steps in any
  // case. Objects 0 and 2 are captured but not recorded when the flush fails, so they follow,
  // which makes three guest draws and one counted remainder.
  GuestList(kQueue, {Object(0), Object(1), Object(2)});
  qel::test::LogCapture log;
  // No scene back end: the flush at the end fails.
  RunQueue();
  EXPECT_EQ(Count("setup " + Hex(Object(0))), 1);
  EXPECT_EQ(Count("setup " + Hex(Object(1))), 1);
  EXPECT_EQ(Count("setup " + Hex(Object(2))), 1);
  EXPECT_EQ(Count("draw 6"), 3);
  EXPECT_EQ(Count("guest queue"), 0);
  EXPECT_EQ(Word(kQueue + 4), 0u);
  EXPECT_EQ(SceneQueueCounters().guest_remainders, 1u);
  EXPECT_FALSE(NativeOverridesStopped());
  EXPECT_TRUE(log.Contains("completed=false")) << log.Text();
}

TEST_F(SceneQueueTest, NativeInstancesAreRecordedOnceThroughTheSceneBackEnd) {
  {
    BridgeLock lock(BridgeInstance());
    BridgeInstance().scene_backend = world.backend;
  }
  RegisterSources({Object(0), Object(1)});
  SetNativeQueuedCapture(&TestCapture);
  g_give_native_inputs = true;
  SetWord(Object(0) + 8, 1);
  SetWord(Object(1) + 8, 1);
  NativeSceneQueueRegistry queues;
  AppendNativeSceneQueue(queues, kQueue, Object(0));
  AppendNativeSceneQueue(queues, kQueue, Object(1));
  ThisThreadSceneWalk().scene_queues = &queues;
  qel::test::LogCapture log;
  RunQueue();
  EXPECT_EQ(Count("draw 6"), 0);
  EXPECT_EQ(QueuedAppendCountersForTest().direct_instances, 2u);
  // Both captures return the group's own view, so the two instances go out as one batch, which the
  // recorder sees as two indexed draws. A guest draw beside them would mean that an object was
  // drawn twice.
  EXPECT_TRUE(log.Contains("completed=true recorded_batches=1")) << log.Text();
  EXPECT_EQ(world.scene_backend.recorder.Count("indexed 3 0"), 2u)
      << ::testing::PrintToString(world.scene_backend.recorder.calls);
}

// The direct step's shader check: a pair bound other than the group's (or
// none), or another published vertex binding, leaves each object to the
// guest's steps.
TEST_F(SceneQueueTest, TheDirectStepNeedsTheGroupsPairBound) {
  // The first row leaves the observed pair and the published binding equal to the group's. Each of
  // the others changes one of the three values, so a check that skipped one of them would fail its
  // row.
  BoundAfterActivation as_bound;
  BoundAfterActivation none;
  none.vertex = 0;
  BoundAfterActivation other_vertex;
  other_vertex.vertex = kBoundVertexShader + 0x100;
  BoundAfterActivation other_pixel;
  other_pixel.pixel = kBoundPixelShader + 0x100;
  BoundAfterActivation other_binding;
  other_binding.published_vertex = kBoundVertexShader + 0x100;
  const struct {
    const char* name;
    const BoundAfterActivation& bound;
    std::uint64_t direct;
  } rows[] = {{"the group's pair bound", as_bound, 2},
              {"no current activation", none, 0},
              {"another vertex shader bound", other_vertex, 0},
              {"another pixel shader bound", other_pixel, 0},
              {"another published vertex binding", other_binding, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    {
      BridgeLock lock(BridgeInstance());
      BridgeInstance().scene_backend = world.backend;
    }
    RegisterSources({Object(0), Object(1)});
    SetNativeQueuedCapture(&TestCapture);
    g_give_native_inputs = true;
    g_bound = row.bound;
    SetWord(Object(0) + 8, 1);
    SetWord(Object(1) + 8, 1);
    NativeSceneQueueRegistry queues;
    AppendNativeSceneQueue(queues, kQueue, Object(0));
    AppendNativeSceneQueue(queues, kQueue, Object(1));
    ThisThreadSceneWalk().scene_queues = &queues;
    RunQueue();
    EXPECT_EQ(QueuedAppendCountersForTest().direct_instances, row.direct);
    // Whatever the direct step refuses must reach the guest, so in each row the two counters add
    // up to the two queued objects.
    EXPECT_EQ(QueuedAppendCountersForTest().guest_objects, 2 - row.direct);
    EXPECT_EQ(Count("draw 6"), static_cast<int>(2 - row.direct));
    ThisThreadSceneWalk().scene_queues = nullptr;
  }
}

TEST_F(SceneQueueTest, AGuestObjectBetweenDirectOnesRunsWithTheBridgeFree) {
  {
    BridgeLock lock(BridgeInstance());
    BridgeInstance().scene_backend = world.backend;
  }
  RegisterSources({Object(0), Object(1), Object(2), Object(3)});
  SetNativeQueuedCapture(&TestCapture);
  g_give_native_inputs = true;
  for (const std::uint32_t i : {0u, 1u, 3u}) SetWord(Object(i) + 8, 1);
  GuestList(kQueue, {Object(0), Object(1), Object(2), Object(3)});
  RunQueue();
  EXPECT_EQ(Count("bridge held"), 0);
  EXPECT_EQ(Count("setup " + Hex(Object(2))), 1);
  EXPECT_EQ(Count("draw 6"), 1);
  EXPECT_EQ(QueuedAppendCountersForTest().direct_instances, 3u);
  EXPECT_FALSE(NativeOverridesStopped());
}

// Objects in any order, repeated, across the sources' chunks or not among
// them, and captures that give up after filling the shared result: each
// source the capture takes is one instance of the batch, every other
// object takes the guest's steps.
TEST_F(SceneQueueTest, EachObjectIsFoundAmongTheSourcesInAnyOrder) {
  // Objects 0 to 129 are registered, while 200 and 201 in the orders below are not. In the order
  // 5, 200, 6, 201, 7 three objects go native and two to the guest; in 65, 66, 67, 66 it is two
  // and two.
  constexpr std::uint32_t kRegistered = 130;
  constexpr std::uint32_t kRefused = 66;  // registered, its capture gives up
  const std::vector<std::uint32_t> cases[] = {
      {0, 1, 2}, {2, 1, 0}, {63, 64, 65, 64, 64}, {129, 0, 128, 1}, {5, 200, 6, 201, 7}, {65, kRefused, 67, kRefused}};
  for (const std::vector<std::uint32_t>& order : cases) {
    SCOPED_TRACE(::testing::PrintToString(order));
    Reset();
    {
      BridgeLock lock(BridgeInstance());
      BridgeInstance().scene_backend = world.backend;
    }
    std::vector<std::uint32_t> sources;
    for (std::uint32_t i = 0; i < kRegistered; ++i) sources.push_back(Object(i));
    RegisterSources(sources);
    SetNativeQueuedCapture(&TestCapture);
    g_give_native_inputs = true;
    NativeSceneQueueRegistry queues;
    std::uint64_t native = 0;
    for (const std::uint32_t i : order) {
      // Reset fills word +0 for objects 0 to 7, and these orders go up to 201.
      SetWord(Object(i), Object(i));
      // Unregistered objects are marked 1 as well, so it is the missing source, not the capture,
      // that sends them to the guest.
      SetWord(Object(i) + 8, i == kRefused ? 2 : 1);
      AppendNativeSceneQueue(queues, kQueue, Object(i));
      native += i < kRegistered && i != kRefused ? 1 : 0;
    }
    ThisThreadSceneWalk().scene_queues = &queues;
    RunQueue();
    EXPECT_EQ(QueuedAppendCountersForTest().direct_instances, native);
    EXPECT_EQ(QueuedAppendCountersForTest().guest_objects, order.size() - native);
    EXPECT_EQ(Count("draw 6"), static_cast<int>(order.size() - native));
    for (const std::uint32_t i : order) {
      const bool guest = i >= kRegistered || i == kRefused;
      EXPECT_EQ(Count("setup " + Hex(Object(i))) != 0, guest) << i;
    }
    std::uint64_t recorded = 0;
    for (const std::string& call : world.scene_backend.recorder.calls) {
      // The back end may draw an instance on its own or several in one instanced call, so both
      // forms are summed: an entry "instanced 3 x4" counts four. The 13 skips the text up to and
      // including the x.
      if (call == "indexed 3 0") ++recorded;
      if (call.starts_with("instanced 3 x")) recorded += std::stoul(call.substr(13));
    }
    EXPECT_EQ(recorded, native) << ::testing::PrintToString(world.scene_backend.recorder.calls);
    ThisThreadSceneWalk().scene_queues = nullptr;
    // The recorder belongs to the fixture's world and survives Reset, so its calls are dropped
    // here; otherwise the next order would count them again.
    world.scene_backend.recorder.calls.clear();
  }
}

TEST_F(SceneQueueTest, AppendsOfZeroOrToAnInactiveRegistryAreRefused) {
  NativeSceneQueueRegistry queues;
  EXPECT_THROW(AppendNativeSceneQueue(queues, kQueue, 0), std::runtime_error);
  EXPECT_THROW(AppendNativeSceneQueue(queues, 0, Object(0)), std::runtime_error);
  AppendNativeSceneQueue(queues, kQueue, Object(0));
  // The same object twice is accepted and kept as two entries. Only a zero queue or a zero object
  // is refused while the registry is collecting.
  AppendNativeSceneQueue(queues, kQueue, Object(0));
  EXPECT_EQ(queues.entry_count(), 2u);
  // Once collecting is off, an append with valid addresses throws too. The LOD enqueue's fallback
  // leaves a registry in this state.
  queues.set_collecting(false);
  EXPECT_THROW(AppendNativeSceneQueue(queues, kQueue, Object(1)), std::runtime_error);
}

// A published group geometry that fails the static-group eligibility (its
// material is no activation object of shader 0x5A): its bindings are
// installed at once, boundary 11 and the reason are counted, and the
// descriptor's index count and material are used.
TEST_F(SceneQueueTest, AnIncompatiblePublishedGeometryIsBoundAtOnceAndCounted) {
  RegisterSources({Object(0)});
  auto store = std::make_shared<NativeRetainedSceneStore>();
  std::uint64_t revision = 0;
  {
    BridgeLock lock(BridgeInstance());
    // The geometry is published under the revision that the group has at this moment, so the
    // sources have to be registered before this lookup.
    revision = SceneMirror().sources.groups().FindByKey(kQueue)->second.revision;
    // As the preload publishes it: stream, index buffer, declaration,
    // stride, indices, material, shader.
    PublishNativeSceneGroupGeometry(*store, kQueue, revision, world.Draw(),
                                    NativeSceneGeometryHandoff{kGeometry + 4, kGeometry + kGroupGeometryIndexBuffer,
                                                               0xDEC1, 24, 12, 0x82399000, 0x5A});
    BridgeInstance().retained_scene = store;
  }
  auto publication = std::make_shared<NativeScenePublication>();
  // The render view reads the publication's table, which is taken from the store here, so the
  // store has to be filled first.
  publication->group_geometry = store->group_geometry;
  ThisThreadRenderView().scene = publication;
  FLAGS_qel_native_scene_geometry_owned_storage_() = true;
  // The same seven values as published above, so the reason worked out here is the one that the
  // override has to count and log.
  const NativeGroupGeometry geometry{kGeometry + 4, kGeometry + kGroupGeometryIndexBuffer, 0xDEC1, 24, 12, 0x82399000,
                                     0x5A};
  const std::uint32_t reason = EvaluateNativeStaticGroupEligibility(GuestReader(base()), kDevice, 0x70000000, geometry);
  ASSERT_NE(reason, 0u);
  GuestList(kQueue, {Object(0)});
  qel::test::LogCapture log;
  RunQueue();
  FLAGS_qel_native_scene_geometry_owned_storage_() = false;
  ThisThreadRenderView().scene.reset();
  {
    BridgeLock lock(BridgeInstance());
    BridgeInstance().retained_scene.reset();
  }
  // The bindings are installed on the device on the host, not by the
  // guest's setters.
  EXPECT_EQ(Calls(), (Strings{"material 82399000", "setup " + Hex(Object(0)), "draw 12"}));
  // These three device words take the place of the three setter calls: the stream at +0x2F9C, the
  // declaration at +0x2D10 and the index buffer at +0x2F84. The draw of 12 above uses the
  // published count, where the guest's 7 would have given 6.
  EXPECT_EQ(Word(kDevice + 0x2F9C), kGeometry + 4);
  EXPECT_EQ(Word(kDevice + 0x2D10), 0xDEC1u);
  EXPECT_EQ(Word(kDevice + 0x2F84), kGeometry + kGroupGeometryIndexBuffer);
  EXPECT_EQ(QueuedSetupCountersForTest().compatibility[reason], 1u);
  EXPECT_EQ(QueuedSetupCountersForTest().published_geometry, 1u);
  EXPECT_TRUE(log.Contains("Native static group compatibility eligibility: reason=" + std::to_string(reason) +
                           " count=1"))
      << log.Text();
  EXPECT_TRUE(log.Contains("boundary_mask=0x81c")) << log.Text();  // 2, 3, 4 and 11; no guest geometry setup
}

TEST_F(SceneQueueTest, ListedSamplerSlotsAreReadAndSlot16IsRefused) {
  const GuestReader reader(base());
  SetWord(0x82003198, 0x42000000);  // the guest's bias scale, 32.0
  NativeMaterialSamplerStates samplers{};
  // A marker in a slot that is not listed shows that the read leaves the other slots as they were.
  samplers[4].words[0] = 0xAAAA;
  const std::uint32_t twice[] = {3, 3};
  ReadListedSamplerSlots(reader, kDevice, twice, samplers);
  EXPECT_EQ(samplers[3], ReadNativeMaterialSamplerState(reader, kDevice, 3));
  EXPECT_EQ(samplers[4].words[0], 0xAAAAu);
  // Slots run from 0 to 15, so one entry of 16 makes the call throw even though 2 is valid. The
  // repeated slot 3 in the list above is allowed.
  const std::uint32_t past[] = {2, 16};
  EXPECT_THROW(ReadListedSamplerSlots(reader, kDevice, past, samplers), std::runtime_error);
}

TEST(QueuedAppendTest, TheTransposedWorldTakesWordColumnTimesFourPlusRow) {
  std::array<std::uint8_t, 64> words{};
  // Each word holds its own index as a float, so a value in the result tells which guest word it
  // came from. The transposed first row takes words 0, 4, 8 and 12.
  for (std::uint32_t i = 0; i < 16; ++i) {
    const float value = static_cast<float>(i);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    kuv::StoreBE32(words.data() + 4 * i, bits);
  }
  const NativeSceneMatrix plain = NativeInstanceWorldFromGuest(words, false);
  const NativeSceneMatrix transposed = NativeInstanceWorldFromGuest(words, true);
  for (std::uint32_t row = 0; row < 4; ++row) {
    for (std::uint32_t column = 0; column < 4; ++column) {
      EXPECT_EQ(plain[row * 4 + column], static_cast<float>(row * 4 + column));
      EXPECT_EQ(transposed[row * 4 + column], static_cast<float>(column * 4 + row));
    }
  }
  EXPECT_EQ((std::array<float, 4>{transposed[0], transposed[1], transposed[2], transposed[3]}),
            (std::array<float, 4>{0, 4, 8, 12}));
}

TEST(QueuedAppendTest, ASourceOverlappingTheConstantBlockIsRefused) {
  const std::uint32_t device = 0x82301000;
  struct Case {
    std::uint32_t source;
    std::uint32_t count;
    bool outside;
  };
  // The constants span +0x700 up to +0x1700 from the device, at 16 bytes a register. Four
  // registers from +0x6C0 end exactly at +0x700 and are refused, three end at +0x6F0 and pass, and
  // a source may begin at +0x1700. CopyNativeInstanceConstantsToDevice, tested below, differs at
  // the lower edge: it accepts a source that ends at +0x700.
  for (const Case& c : {Case{device + 0x6C0, 4, false}, Case{device + 0x6C0, 3, true}, Case{device + 0x6B0, 5, false},
                        Case{device + 0x6B0, 1, true}, Case{device + 0x16F0, 1, false}, Case{device + 0x1700, 4, true},
                        Case{device + 0x800, 4, false}}) {
    EXPECT_EQ(NativeInstanceSourceOutsideConstants(device, {c.source, 0, c.count}), c.outside)
        << std::hex << c.source << " " << c.count;
  }
}

TEST_F(SceneQueueTest, InstanceParametersGoToTheDeviceOnlyFromOutsideItsConstants) {
  const GuestReader reader(base());
  for (std::uint32_t i = 0; i < 16; ++i) SetWord(0x82340000 + 4 * i, 0x1000 + i);
  // The fields are source, first register and count. Registers 10 to 13 receive sixteen words, the
  // first at 0x700 + 160 and the last, 0x100F, at 0x700 + 220.
  const NativeInstanceConstantCopy good[] = {{0x82340000, 10, 4}};
  ASSERT_TRUE(CopyNativeInstanceConstantsToDevice(reader, kDevice, good));
  EXPECT_EQ(Word(kDevice + 0x700 + 16 * 10), 0x1000u);
  EXPECT_EQ(Word(kDevice + 0x700 + 16 * 13 + 12), 0x100Fu);
  // A source that ends where the constants begin does not overlap them.
  const NativeInstanceConstantCopy touching[] = {{kDevice + 0x6C0, 20, 4}};
  EXPECT_TRUE(CopyNativeInstanceConstantsToDevice(reader, kDevice, touching));
  // The first source runs from +0x6D0 to +0x710 and reaches into the constants. Registers 253 to
  // 256 and register 256 alone go past the last one, 255. The fourth entry has a count of zero,
  // which is refused as well.
  for (const NativeInstanceConstantCopy entry :
       {NativeInstanceConstantCopy{kDevice + 0x6D0, 20, 4}, NativeInstanceConstantCopy{0x82340000, 253, 4},
        NativeInstanceConstantCopy{0x82340000, 256, 1}, NativeInstanceConstantCopy{0x82340000, 20, 0}}) {
    const NativeInstanceConstantCopy entries[] = {entry};
    EXPECT_FALSE(CopyNativeInstanceConstantsToDevice(reader, kDevice, entries)) << entry.first_register;
  }
  // The entries that passed above fail for an address 4 bytes past the device. They also fail for
  // the device itself once its word at +36 is set, so that word is written last.
  EXPECT_FALSE(CopyNativeInstanceConstantsToDevice(reader, kDevice + 4, good));
  SetWord(kDevice + 36, 1);  // a dirty word
  EXPECT_FALSE(CopyNativeInstanceConstantsToDevice(reader, kDevice, good));
}

// Every call that takes the guest's path, and every group setup, leaves
// the thread's inherited material pass invalid.
// The published group material's pass inputs: its constants with the pass
// camera and the world's animation written in, the render-state head, the
// listed samplers; each refusal leaves the group to the guest routine.
struct MaterialInputCase {
  const char* name;
  bool camera;
  // Unset stands for a pass without animation. In these cases that matters to m_WaterTime and not
  // to the view constant.
  std::optional<NativeScenePassAnimation> animation;
  NativeMaterialConstantRecord constant;
  std::uint32_t sampler_slot;
  // Null when the group is accepted, otherwise the text that the log must contain.
  const char* error;
};

// Guest memory is big-endian, so expected constant bytes are built in that order from the float's
// bits: 1.0 becomes 3F 80 00 00.
std::vector<std::uint8_t> BigEndianFloats(std::initializer_list<float> values) {
  std::vector<std::uint8_t> bytes(4 * values.size());
  std::size_t at = 0;
  for (const float value : values) kuv::StoreBE32(bytes.data() + 4 * at++, std::bit_cast<std::uint32_t>(value));
  return bytes;
}

TEST_F(SceneQueueTest, PublishedMaterialInputsTakeThePassCameraAnimationAndListedSamplers) {
  std::array<float, 16> view{};
  for (std::size_t i = 0; i < 16; ++i) view[i] = static_cast<float>(i);
  std::vector<std::uint8_t> transposed;
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c) {
      // The view holds 0 to 15 and is expected transposed: the element at row r and column c is
      // view[4 * c + r], so the first row written is 0, 4, 8, 12.
      const auto bytes = BigEndianFloats({view[4 * c + r]});
      transposed.insert(transposed.end(), bytes.begin(), bytes.end());
    }
  }
  const std::vector<std::uint8_t> zeros64(64, 0);
  const std::vector<std::uint8_t> zeros16(16, 0);
  const NativeMaterialConstantRecord view_constant{1, "g_mView", zeros64, 0, 1};
  const NativeMaterialConstantRecord water{1, "m_WaterTime", zeros16, 0};
  // Each refused row lacks or breaks one input: no camera, no animation for a constant that needs
  // it, or a sampler slot past 15. The accepted rows next to them show that the remaining inputs
  // are sufficient.
  const MaterialInputCase cases[] = {
      {"no camera", false, std::nullopt, view_constant, 3, "native material pass has no camera"},
      {"camera", true, std::nullopt, view_constant, 3, nullptr},
      {"no animation", true, std::nullopt, water, 3, "missing native animation pass"},
      {"animation", true, NativeScenePassAnimation{0x40490FDB, 0}, water, 3, nullptr},
      {"slot 16", true, std::nullopt, view_constant, 16, "invalid published sampler slot"},
  };
  FLAGS_qel_native_scene_material_owned_storage_() = true;
  for (const MaterialInputCase& c : cases) {
    Reset();
    // The guest's bias scale, slot 3's first fetch word.
    SetWord(kDevice + 0x400 + 24 * 3, 0x1234);
    SetWord(0x82003198, 0x42000000);
    SetWord(0x8200964C, 0x3B808081);  // the guest's colour scale
    auto program = std::make_shared<NativeSceneMaterialProgram>();
    // The same slot stands in both of the program's sampler lists. Slot 3 starts at +0x400 + 72
    // from the device, with 24 bytes to a slot, which is where the word 0x1234 was written above.
    program->samplers = {{c.sampler_slot}, {c.sampler_slot}};
    auto publication = std::make_shared<NativeScenePublication>();
    publication->group_materials.InsertOrAssign(std::make_shared<const NativeSceneGroupMaterial>(
        NativeSceneGroupMaterial{kQueue, 1, program, {c.constant}}));
    ThisThreadRenderView().scene = publication;
    NativeCameraThreadState& camera = ThisThreadCameraState();
    camera.slot = {};
    camera.slot.view = view;
    camera.slot_valid = c.camera;
    ThisThreadPassAnimation() = c.animation;
    GuestList(kQueue, {Object(0)});
    qel::test::LogCapture log;
    RunQueue();
    // The thread's pass state is cleared before the checks, since a failed ASSERT leaves the
    // function and a refused case goes straight to the next row.
    ThisThreadRenderView().scene.reset();
    ThisThreadPassAnimation().reset();
    camera.slot_valid = false;
    if (c.error != nullptr) {
      EXPECT_TRUE(log.Contains(c.error)) << c.name << "\n" << log.Text();
      EXPECT_EQ(Count("guest queue"), 1) << c.name;
      continue;
    }
    EXPECT_EQ(Count("guest queue"), 0) << c.name << "\n" << log.Text();
    ASSERT_TRUE(g_activated.has_value()) << c.name;
    EXPECT_TRUE(g_activated->materialInputsReady) << c.name;
    ASSERT_EQ(g_activated->passConstants.size(), 1u) << c.name;
    // The water time keeps its bits as the first float and is followed by 0, 0 and 1. The accepted
    // case without animation expects the transposed view instead.
    const std::vector<std::uint8_t> expected =
        c.animation ? BigEndianFloats({std::bit_cast<float>(c.animation->water_time), 0.0f, 0.0f, 1.0f}) : transposed;
    EXPECT_EQ(g_activated->passConstants[0].bytes, expected) << c.name;
    EXPECT_EQ(g_activated->samplers[3], ReadNativeMaterialSamplerState(GuestReader(base()), kDevice, 3)) << c.name;
    // Ties the comparison above to a known word, because two reads that both came back as zeros
    // would agree as well.
    EXPECT_EQ(g_activated->samplers[3].words[0], 0x1234u) << c.name;
    EXPECT_EQ(g_activated->renderState, ReadNativeMaterialStateVia(GuestReader(base()), kDevice)) << c.name;
  }
  FLAGS_qel_native_scene_material_owned_storage_() = false;
}

// A model-pass group material's world is the guest's at pass time: the
// slot the preload's published load marks as the world is read again
// behind its descriptor (a global's owned vector), and a load that does not
// belong to the published program leaves the group to the guest.
TEST_F(SceneQueueTest, AModelPassMaterialsWorldSlotIsReadFromTheGuestAtPassTime) {
  constexpr std::uint32_t kEntry = 0x82313000;
  constexpr std::uint32_t kOwned = 0x82313100;
  constexpr std::uint32_t kWorldValues = 0x82313200;
  const std::vector<std::uint8_t> published_world(64, 0);
  std::vector<std::uint8_t> guest_world;
  for (std::uint32_t i = 0; i < 16; ++i) {
    // Ones on the diagonal and the word's own index elsewhere. The matrix differs from the
    // published zeros and from its own transpose, so binding either of those would show.
    const auto bytes = BigEndianFloats({i % 5 == 0 ? 1.0f : static_cast<float>(i)});
    guest_world.insert(guest_world.end(), bytes.begin(), bytes.end());
  }
  // Refused loads: "native scene material load does not match its
  // publication".
  struct Case {
    const char* name;
    bool load;
    bool same_program;
    bool bound;
  };
  const Case cases[] = {
      {"published load", true, true, true},
      {"no load", false, true, false},
      {"another program's load", true, false, false},
  };
  FLAGS_qel_native_scene_material_owned_storage_() = true;
  for (const Case& c : cases) {
    Reset();
    SetWord(0x82003198, 0x42000000);
    SetWord(0x8200964C, 0x3B808081);
    // The parameter's entry leads to the owned vector at kOwned. Its first word leads to the
    // values, and its +8 holds 4, the same number that the parameter below carries.
    SetWord(kEntry, kOwned);
    SetWord(kOwned, kWorldValues);
    SetWord(kOwned + 8, 4);
    std::memcpy(Host(kWorldValues), guest_world.data(), guest_world.size());
    auto program = std::make_shared<NativeSceneMaterialProgram>();
    auto parameters = std::make_shared<NativeMaterialParameters::Groups>();
    parameters->parameters[1] = {{"g_mWorld", kEntry, 4, 0}};
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      NativePublishedMaterialLoads& loads = ResourcesLocked(bridge).published_material_loads;
      loads.clear();
      if (c.load) {
        // Both programs are default-built with equal contents, so the refusal in the third row
        // rests on the load naming the very program object that the material was published with.
        loads[kQueue] = {c.same_program ? program : std::make_shared<NativeSceneMaterialProgram>(), parameters,
                         {NativeMaterialConstantSlot{1, 0, 64, 0, 1}}};
      }
    }
    auto material = std::make_shared<NativeSceneGroupMaterial>();
    material->address = kQueue;
    material->identity = 1;
    material->program = program;
    material->values = {{0, "g_mWorld", published_world, 1}};
    auto publication = std::make_shared<NativeScenePublication>();
    publication->group_materials.InsertOrAssign(std::shared_ptr<const NativeSceneGroupMaterial>(material));
    ThisThreadRenderView().scene = publication;
    ThisThreadCameraState().slot_valid = true;
    GuestList(kQueue, {Object(0)});
    qel::test::LogCapture log;
    RunQueue();
    ThisThreadRenderView().scene.reset();
    ThisThreadCameraState().slot_valid = false;
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      ResourcesLocked(bridge).published_material_loads.clear();
    }
    if (!c.bound) {
      // The refusal's line is sampled per process, so only its effect is
      // checked: the guest's routine, no native activation.
      EXPECT_EQ(Count("guest queue"), 1) << c.name << "\n" << log.Text();
      EXPECT_FALSE(g_activated.has_value()) << c.name;
      continue;
    }
    EXPECT_EQ(Count("guest queue"), 0) << c.name << "\n" << log.Text();
    ASSERT_TRUE(g_activated.has_value()) << c.name;
    ASSERT_EQ(g_activated->passConstants.size(), 1u) << c.name;
    EXPECT_EQ(g_activated->passConstants[0].name, "g_mWorld") << c.name;
    EXPECT_EQ(g_activated->passConstants[0].bytes, guest_world) << c.name << ": the published world was bound";
  }
  FLAGS_qel_native_scene_material_owned_storage_() = false;
}

// With the deferred paths on, a group from the native queue whose geometry
// is published defers the guest's bindings; its material is answered from
// the published program, and the guest's activation follows at the handoff,
// after the bindings, unless the program holds render-state override 200.
TEST_F(SceneQueueTest, ADeferredMaterialIsAnsweredFromItsProgramAndActivatedAtTheHandoff) {
  constexpr std::uint32_t kVertex = 0x82398000;
  constexpr std::uint32_t kPixel = 0x82398100;
  constexpr std::uint32_t kGroupMaterial = 0x82399000;
  // The bindings are installed on the device on the host (no guest setter
  // call), at the handoff or at once.
  struct Case {
    const char* name;
    bool blocking_state;
    Strings calls;
    bool handoff_logged;
  };
  // Both rows expect the same calls, because bindings installed on the host leave no entry whether
  // they come early or late. The log lines checked at the end tell the two apart.
  const Strings deferred{"material " + Hex(kGroupMaterial), "setup " + Hex(Object(0)), "draw 12"};
  const Strings at_once = deferred;
  const Case cases[] = {{"deferred", false, deferred, true}, {"override 200", true, at_once, false}};
  for (const Case& c : cases) {
    Reset();
    RegisterSources({Object(0)});
    auto store = std::make_shared<NativeRetainedSceneStore>();
    auto program = std::make_shared<NativeSceneMaterialProgram>();
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      bridge.scene_backend = world.backend;
      RegisteredShader vs;
      vs.bindings = std::make_unique<ShaderBindings>(0, "VS", std::make_unique<test::FakeShaderReflection>());
      vs.reversed_bindings = std::make_unique<ShaderBindings>(0, "VS", std::make_unique<test::FakeShaderReflection>());
      RegisteredShader ps;
      ps.bindings = std::make_unique<ShaderBindings>(1, "PS", std::make_unique<test::FakeShaderReflection>());
      program->backend = world.backend;
      program->vertex_shader = kVertex;
      program->pixel_shader = kPixel;
      // The identities are read while vs and ps still own their bindings, before both are moved
      // into the registry further down. They make the program describe the same shaders that are
      // registered under kVertex and kPixel.
      program->vertex_main.identity = vs.bindings->BytecodeIdentity();
      program->vertex_reversed.identity = vs.reversed_bindings->BytecodeIdentity();
      program->pixel.identity = ps.bindings->BytecodeIdentity();
      // A program that holds this state is not deferred. The second row sees that as missing
      // handoff and published-activation lines, while the guest words and calls come out the same.
      if (c.blocking_state) program->state_overrides.push_back({kDeferredMaterialBlockingState, 1});
      NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
      registries.shaders.insert_or_assign(kVertex, std::move(vs));
      registries.shaders.insert_or_assign(kPixel, std::move(ps));
      // Geometry and material are published under one revision, the group's current one, so that
      // both belong to the same state of the group.
      const std::uint64_t revision = SceneMirror().sources.groups().FindByKey(kQueue)->second.revision;
      PublishNativeSceneGroupGeometry(*store, kQueue, revision, world.Draw(),
                                      NativeSceneGeometryHandoff{kGeometry + 4, kGeometry + kGroupGeometryIndexBuffer,
                                                                 0xDEC1, 24, 12, kGroupMaterial, kVertex});
      PublishNativeSceneGroupMaterial(*store, kQueue, revision, program, {});
      bridge.retained_scene = store;
    }
    auto publication = std::make_shared<NativeScenePublication>();
    publication->group_geometry = store->group_geometry;
    publication->group_materials = store->group_materials;
    ThisThreadRenderView().scene = publication;
    ThisThreadCameraState().slot_valid = true;
    // This material has to pass the static-group eligibility. Without these words the bindings
    // would be installed at once, as in the test of an incompatible geometry above, and nothing
    // would be left for the handoff.
    WriteEligibleMaterial(kGroupMaterial, kVertex, kPixel);
    // The five options are switched on together and off again right after the run, because neither
    // Reset nor TearDown touches them.
    for (auto* flag : {&FLAGS_qel_native_scene_geometry_owned_storage_, &FLAGS_qel_native_scene_material_owned_storage_,
                       &FLAGS_qel_native_scene_geometry_deferred_storage_,
                       &FLAGS_qel_native_scene_activation_owned_storage_,
                       &FLAGS_qel_native_scene_material_deferred_storage_}) {
      (*flag)() = true;
    }
    NativeSceneQueueRegistry queues;
    AppendNativeSceneQueue(queues, kQueue, Object(0));
    ThisThreadSceneWalk().scene_queues = &queues;
    qel::test::LogCapture log;
    RunQueue();
    for (auto* flag : {&FLAGS_qel_native_scene_geometry_owned_storage_, &FLAGS_qel_native_scene_material_owned_storage_,
                       &FLAGS_qel_native_scene_geometry_deferred_storage_,
                       &FLAGS_qel_native_scene_activation_owned_storage_,
                       &FLAGS_qel_native_scene_material_deferred_storage_}) {
      (*flag)() = false;
    }
    ThisThreadSceneWalk().scene_queues = nullptr;
    ThisThreadRenderView().scene.reset();
    ThisThreadCameraState().slot_valid = false;
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      ResourcesLocked(bridge).registries.shaders.clear();
      bridge.retained_scene.reset();
    }
    EXPECT_EQ(Calls(), c.calls) << c.name << "\n" << log.Text();
    EXPECT_EQ(Word(kDevice + 0x2F9C), kGeometry + 4) << c.name;
    EXPECT_EQ(Word(kDevice + 0x2D10), 0xDEC1u) << c.name;
    EXPECT_EQ(Word(kDevice + 0x2F84), kGeometry + kGroupGeometryIndexBuffer) << c.name;
    EXPECT_EQ(log.Contains("Native material handoff: groups="), c.handoff_logged) << c.name << "\n" << log.Text();
    EXPECT_EQ(log.Contains("Native published activation: count="), c.handoff_logged) << c.name;
  }
}

TEST_F(SceneQueueTest, TheInheritedPassIsClearedByGuestPathsAndBySetup) {
  NativeInheritedMaterialPass pass;
  // The thread keeps a pointer to this local, so the test sets it back to null before the local
  // goes away.
  ThisThreadInheritedMaterialPass() = &pass;
  // Off, without the shader bridge, and a native group's setup.
  for (const auto& [queued, bridge] : std::vector<std::pair<bool, bool>>{{false, true}, {true, false}, {true, true}}) {
    FLAGS_qel_native_scene_queued_storage_() = queued;
    FLAGS_qel_native_shader_bridge_storage_() = bridge;
    pass.valid = true;
    GuestList(kQueue, {Object(0)});
    RunQueue();
    EXPECT_FALSE(pass.valid) << queued << bridge;
  }
  // An empty queue sets nothing up and leaves the pass for the next group.
  pass.valid = true;
  SetWord(kQueue + 4, 0);
  SetWord(kQueue + 8, 0);
  RunQueue();
  EXPECT_TRUE(pass.valid);
  ThisThreadInheritedMaterialPass() = nullptr;
}

// The statistics lines come once each time the instances drawn from native
// queues pass a multiple of 1,000,000, never for groups from guest lists.
TEST_F(SceneQueueTest, TheStatisticsLinesComeAtEachMillionNativeInstances) {
  // The count starts one short of a million. The two guest-list objects are not added, the two
  // native ones take it to 1,000,001 and bring the line, and the last one reaches 1,000,002
  // without passing another multiple.
  SceneQueueCounters().instances = 999'999;
  NativeSceneQueueRegistry queues;
  ThisThreadSceneWalk().scene_queues = &queues;
  SetWord(kQueue + 4, 0);
  SetWord(kQueue + 8, 0);
  qel::test::LogCapture log;
  GuestList(kQueue, {Object(0), Object(1)});
  RunQueue();
  EXPECT_FALSE(log.Contains("Native scene queues:"));
  AppendNativeSceneQueue(queues, kQueue, Object(0));
  AppendNativeSceneQueue(queues, kQueue, Object(1));
  RunQueue();
  EXPECT_TRUE(log.Contains("Native scene queues: instances=1000001 groups=1 fallback_batches=0")) << log.Text();
  EXPECT_TRUE(log.Contains("Native scene publications: tick=0"));
  // Nothing counts material captures, group assets or selections yet: no
  // line claims zeros for them.
  EXPECT_FALSE(log.Contains("Native scene retained materials:"));
  EXPECT_FALSE(log.Contains("Native scene group assets:"));
  EXPECT_FALSE(log.Contains("published_selections="));
  // A second capture begins after the line was logged, so the last check looks at the final run
  // alone.
  qel::test::LogCapture again;
  AppendNativeSceneQueue(queues, kQueue, Object(0));
  RunQueue();
  EXPECT_FALSE(again.Contains("Native scene queues:"));
}

// Consecutive instances with the same camera share a batch; one changed
// float flushes before the next is appended; a NaN always flushes.
TEST_F(SceneQueueTest, TheCameraDecidesTheBatches) {
  Bridge& bridge = BridgeInstance();
  {
    BridgeLock lock(bridge);
    bridge.scene_backend = world.backend;
  }
  struct Locks {
    Bridge& bridge;
    // The appends below are made with the gate and the mutex both held. The guard keeps them for
    // the rest of the test and gives up the mutex before the gate, also when the test leaves
    // early.
    explicit Locks(Bridge& b) : bridge(b) { LockBridgeGateAndMutexTimed(bridge); }
    ~Locks() {
      bridge.mutex.unlock();
      bridge.gate.unlock();
    }
  } locks{bridge};
  NativeQueuedSceneGroup group;
  auto instance = std::make_shared<NativeSceneInstance>();
  instance->desc = world.Object();
  NativeSceneView view = group.sceneView;
  AppendNativeQueuedInstance(bridge, group, view, instance);
  AppendNativeQueuedInstance(bridge, group, view, instance);
  EXPECT_EQ(group.tracker.recorded_batches, 0u);
  EXPECT_EQ(group.instances.size(), 2u);
  // Zeros of either sign are the same float.
  view.view[14] = -0.0f;
  AppendNativeQueuedInstance(bridge, group, view, instance);
  EXPECT_EQ(group.tracker.recorded_batches, 0u);
  EXPECT_EQ(group.instances.size(), 3u);
  // The three pending instances are recorded first. Then the new view and the instance's material
  // become the group's, and that instance stands alone in the next batch.
  view.view[13] = 0.5f;
  AppendNativeQueuedInstance(bridge, group, view, instance);
  EXPECT_EQ(group.tracker.recorded_batches, 1u);
  EXPECT_EQ(group.instances.size(), 1u);
  EXPECT_EQ(group.sceneView.view[13], 0.5f);
  EXPECT_EQ(group.retainedMaterial, instance->desc.material);
  // This append records the batch with 0.5 and makes the NaN view the group's own. The append
  // after it has to flush that view, so the throw comes one call later than the bad value.
  view.projection[2] = std::numeric_limits<float>::quiet_NaN();
  AppendNativeQueuedInstance(bridge, group, view, instance);
  EXPECT_EQ(group.tracker.recorded_batches, 2u);
  // The same NaN view flushes again; the back end refuses to record it,
  // which fails the group.
  EXPECT_THROW(AppendNativeQueuedInstance(bridge, group, view, instance), std::runtime_error);
  EXPECT_TRUE(group.failed);
}

// Once a group's first published draw gave it its world route, geometry
// and material, its objects whose world is one block at that register
// outside the device's constants join its batch by the transform route,
// each at its own world, and the last world is left in the device's
// registers.
TEST_F(SceneQueueTest, AGroupWithAKnownWorldRouteTakesItsObjectsByTheTransformRoute) {
  constexpr std::uint32_t kRegister = 8;
  constexpr std::uint32_t kWorlds = 0x82334000;
  Bridge& bridge = BridgeInstance();
  {
    BridgeLock lock(bridge);
    bridge.scene_backend = world.backend;
    bridge.retained_scene = std::make_shared<NativeRetainedSceneStore>();
    NativeSceneSources& sources = SceneMirror().sources;
    sources.RegisterOwner(kSource, 0);
    std::vector<NativeScenePart> parts;
    for (std::uint32_t i = 0; i < 2; ++i) {
      NativeScenePart part;
      part.key = Object(i);
      part.index = i;
      part.group = kQueue;
      // Each part names its own 64-byte world and the register it belongs at. No capture is set in
      // this test, so direct instances can come from the transform route alone.
      part.descriptor_id = kWorlds + 0x40 * i;
      part.vertex_register = kRegister;
      parts.push_back(part);
    }
    ASSERT_TRUE(sources.SetOwnerParts(kSource, parts));
  }
  for (std::uint32_t i = 0; i < 2; ++i) {
    // An identity with a translation in word 12, where x is 2 for object 0 and 3 for object 1. The
    // device check near the end therefore expects 3.0 at 0x700 + 128 + 48, word 12 of the block
    // that begins at register 8.
    const float guest[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, static_cast<float>(i + 2), 0, 0, 1};
    for (std::uint32_t w = 0; w < 16; ++w) SetWord(kWorlds + 0x40 * i + 4 * w, std::bit_cast<std::uint32_t>(guest[w]));
  }
  FLAGS_qel_native_scene_instance_owned_storage_() = true;
  // Reset does not clear this switch, so it is put back to 0 right after the run; otherwise later
  // tests would get the route as well.
  g_give_world_route = kRegister;
  NativeSceneQueueRegistry queues;
  AppendNativeSceneQueue(queues, kQueue, Object(0));
  AppendNativeSceneQueue(queues, kQueue, Object(1));
  ThisThreadSceneWalk().scene_queues = &queues;
  qel::test::LogCapture log;
  RunQueue();
  g_give_world_route = 0;
  FLAGS_qel_native_scene_instance_owned_storage_() = false;
  EXPECT_EQ(Count("draw 6"), 0);
  EXPECT_EQ(QueuedAppendCountersForTest().direct_instances, 2u);
  EXPECT_EQ(QueuedAppendCountersForTest().worlds, 2u);
  EXPECT_EQ(QueuedAppendCountersForTest().guest_reads, 2u);  // no scene selection, so no published instance
  // Two guest calls remain, the geometry and the material, which are bits 1 and 2 of the mask. No
  // object needed its guest setup or draw, so bits 3 and 4 stay clear.
  EXPECT_TRUE(log.Contains("completed=true recorded_batches=1 compatibility_calls=2 boundary_mask=0x6")) << log.Text();
  std::uint64_t recorded = 0;
  for (const std::string& call : world.scene_backend.recorder.calls) {
    if (call == "indexed 3 0") ++recorded;
    if (call.starts_with("instanced 3 x")) recorded += std::stoul(call.substr(13));
  }
  EXPECT_EQ(recorded, 2u) << ::testing::PrintToString(world.scene_backend.recorder.calls);
  // The second object's world, in the guest's order, in the world registers.
  EXPECT_EQ(Word(kDevice + 0x700 + 16 * kRegister + 48), std::bit_cast<std::uint32_t>(3.0f));
  {
    BridgeLock lock(bridge);
    const NativeRetainedSceneStore& store = *bridge.retained_scene;
    // Taking the transform route has left one object for each source in the retained store.
    EXPECT_EQ(store.source_objects.size(), 2u);
    bridge.retained_scene.reset();
  }
}

// The LOD enqueue.

class LodEnqueueTest : public SceneQueueTest {
 protected:
  // Objects 0 and 1 are the two parts of the first LOD, enqueued through kSource + 408, and object
  // 2 is the single part of the next, through kSource + 452. The caller picks the group of object
  // 1 to keep the first LOD in one queue, spread it over two, or give it a group that is refused.
  void Sources(std::uint32_t group_of_second) {
    BridgeLock lock(BridgeInstance());
    NativeSceneSources& sources = SceneMirror().sources;
    sources.RegisterOwner(kSource, 0);
    NativeScenePart a;
    a.key = Object(0);
    a.group = kQueue;
    NativeScenePart b;
    b.key = Object(1);
    b.index = 1;
    b.group = group_of_second;
    NativeScenePart c;
    c.key = Object(2);
    c.lod = 1;
    c.group = kQueueB;
    const NativeScenePart parts[] = {a, b, c};
    ASSERT_TRUE(sources.SetOwnerParts(kSource, parts));
  }
  // Returns the context because r3 has two roles: the record's address going in and the routine's
  // result coming out.
  PPCContext Enqueue(std::uint32_t record) {
    PPCContext ctx{};
    ctx.r1.u64 = qel::test::kGuestStackTop;
    ctx.r3.u64 = record;
    sub_821BEE68(ctx, base());
    return ctx;
  }
};

TEST_F(LodEnqueueTest, WithoutANativeQueueTheGuestRoutineRunsAndItsResultStands) {
  Sources(kQueue);
  // Reset leaves the thread without a registry, so there is nowhere to collect and the call goes
  // to the guest even though the record is a known LOD.
  EXPECT_EQ(Enqueue(kSource + 408).r3.u32, 77u);
  EXPECT_EQ(Calls(), (Strings{"guest enqueue " + Hex(kSource + 408)}));
}

TEST_F(LodEnqueueTest, ALodGoesToItsGroupsNativeQueuesAndAnswersItsPartCount) {
  Sources(kQueueB);
  NativeSceneQueueRegistry queues;
  ThisThreadSceneWalk().scene_queues = &queues;
  // Equal words mean that kQueueB's guest list is empty, which a group needs before it takes its
  // first native entry.
  SetWord(kQueueB + 4, 3);
  SetWord(kQueueB + 8, 3);
  EXPECT_EQ(Enqueue(kSource + 408).r3.u32, 2u);
  EXPECT_EQ(Enqueue(kSource + 452).r3.u32, 1u);
  EXPECT_TRUE(Calls().empty());
  // The first LOD put object 0 in one queue and object 1 in the other, and the second LOD then
  // added object 2 behind object 1.
  EXPECT_EQ(queues.TakeNativeSceneQueue(kQueue), (std::vector<std::uint32_t>{Object(0)}));
  EXPECT_EQ(queues.TakeNativeSceneQueue(kQueueB), (std::vector<std::uint32_t>{Object(1), Object(2)}));
}

TEST_F(LodEnqueueTest, AGroupWithNativeEntriesTakesMoreWithoutReadingItsGuestQueue) {
  Sources(kQueue);
  NativeSceneQueueRegistry queues;
  AppendNativeSceneQueue(queues, kQueue, Object(9));
  ThisThreadSceneWalk().scene_queues = &queues;
  // Against a terminal of 0 this looks like a waiting guest entry. For a group without native
  // entries that alone would cause the fallback.
  SetWord(kQueue + 4, 1);  // not empty, but never read
  EXPECT_EQ(Enqueue(kSource + 408).r3.u32, 2u);
  EXPECT_EQ(queues.TakeNativeSceneQueue(kQueue), (std::vector<std::uint32_t>{Object(9), Object(0), Object(1)}));
}

// Group 0, a non-empty guest queue or an unknown record: every pending
// entry goes back B -> A -> old head, the queue stops collecting, and the
// guest routine runs with its own result.
TEST_F(LodEnqueueTest, AFallbackWritesEveryEntryBackAndRunsTheGuestRoutine) {
  // The first row is a known record whose second part names group 0. The second row's address lies
  // 8 bytes before the first LOD's record and matches none.
  for (const auto& [second_group, record, known] : std::vector<std::tuple<std::uint32_t, std::uint32_t, bool>>{
           {0u, kSource + 408, true}, {kQueue, kSource + 400, false}}) {
    Calls().clear();
    {
      BridgeLock lock(BridgeInstance());
      SceneMirror().sources = NativeSceneSources();
    }
    Sources(second_group);
    NativeSceneQueueRegistry queues;
    ThisThreadSceneWalk().scene_queues = &queues;
    SetWord(kQueue + 4, 0x4000);
    SetWord(kQueue + 8, 0x4000);
    AppendNativeSceneQueue(queues, kQueue, Object(4));  // A
    AppendNativeSceneQueue(queues, kQueue, Object(5));  // B
    qel::test::LogCapture log;
    EXPECT_EQ(Enqueue(record).r3.u32, 77u);
    EXPECT_EQ(Calls(), (Strings{"guest enqueue " + Hex(record)}));
    EXPECT_TRUE(queues.empty());
    EXPECT_FALSE(queues.collecting());
    // Entries are linked at the head in append order: A gets the old 0x4000, B gets A, and the
    // head ends at B. Object 0 is absent although its own group was valid in the first row, so a
    // refused LOD adds none of its parts.
    EXPECT_EQ(Word(kQueue + 4), Object(5));
    EXPECT_EQ(Word(Object(5) + 4), Object(4));
    EXPECT_EQ(Word(Object(4) + 4), 0x4000u);
    // The line is not logged for every fallback, so a count above 8 is accepted in its place.
    EXPECT_TRUE(log.Contains(std::string("known_lod=") + (known ? "true" : "false")) ||
                SceneQueueCounters().fallback_batches > 8)
        << log.Text();
    // Later calls on the thread take the guest routine.
    Calls().clear();
    Enqueue(kSource + 408);
    EXPECT_EQ(Calls().size(), 1u);
  }
}

TEST_F(LodEnqueueTest, AGroupAddressPastTheAddressSpaceLeavesTheEntriesWhereTheyWere) {
  // Adding 4 to 0xFFFFFFFE passes the 32-bit limit, so this group has no queue words to read.
  // Unlike the fallback above, the pending entry is not written back and stays in the registry,
  // while the caller still gets the guest's 77.
  Sources(0xFFFFFFFEu);
  NativeSceneQueueRegistry queues;
  ThisThreadSceneWalk().scene_queues = &queues;
  AppendNativeSceneQueue(queues, kQueue, Object(4));
  EXPECT_EQ(Enqueue(kSource + 408).r3.u32, 77u);
  EXPECT_FALSE(NativeOverridesStopped());
  EXPECT_EQ(queues.entry_count(), 1u);
}

// Random queue, node and geometry words never crash the override and never
// stop the renderer.
TEST_F(SceneQueueTest, RandomQueueWordsNeverCrash) {
  std::mt19937 random(32);
  const std::uint32_t pool[] = {0, 1, 0x10, kQueue, kQueue + 4, Object(0), Object(1), Object(2), kGeometry,
                                kIndexResource, 0xFFFFFFFC, 0xFFFFFFF8, 0x7FFFFFFF, kDeclarationHolder};
  // About a third of the words are fully random. The rest come from a pool of real addresses, tiny
  // values and addresses near the 32-bit limit, which lead further into the override's walk than
  // noise would.
  const auto pick = [&] {
    return random() % 3 == 0 ? static_cast<std::uint32_t>(random()) : pool[random() % std::size(pool)];
  };
  for (int round = 0; round < 300; ++round) {
    for (const std::uint32_t address : {kQueue + 4, kQueue + 8, kQueue + 12, Object(0), Object(0) + 4, Object(1),
                                        Object(1) + 4, Object(2) + 4, kGeometry, kGeometry + 72, kGeometry + 76,
                                        kGeometry + 140, kIndexResource + 4}) {
      SetWord(address, pick());
    }
    NativeSceneQueueRegistry queues;
    // Even rounds also hold a native entry, so damaged guest words are met both with and without a
    // native list.
    if (round % 2 == 0) AppendNativeSceneQueue(queues, kQueue, Object(random() % 3));
    ThisThreadSceneWalk().scene_queues = &queues;
    RunQueue();
    ThisThreadSceneWalk().scene_queues = nullptr;
    // ASSERT ends the test at the first failing round and prints its number. The fixed seed makes
    // the same round fail again in the next run.
    ASSERT_FALSE(NativeOverridesStopped()) << round;
  }
}


// The thread's cache keeps an unchanged object's instance from one
// observation to the next and takes a changed one's new instance; without
// a cache each observation is the store's own.
TEST(QueuedSceneDrawsTest, TheThreadCacheKeepsTheSameInstanceAndCountsHitsAndMisses) {
  ResetSceneInstanceReuseCountsForTest();
  test::SceneWorld scene;
  NativeRetainedSceneStore store;
  const std::uint64_t key = AddNativeSceneObject(store, scene.Object());
  EXPECT_EQ(ReuseCachedSceneInstance(store, key), AcquireObservedSceneInstance(store, key));
  EXPECT_EQ(SceneInstanceReuseCountsForTest().hits + SceneInstanceReuseCountsForTest().misses, 0u);

  NativeSceneInstanceThreadCache cache;
  ThisThreadSceneInstanceCache() = &cache;
  const NativeSceneInstanceRef first = ReuseCachedSceneInstance(store, key);
  // Another store's instance equal to the cached one is answered by the cache.
  NativeRetainedSceneStore other;
  // Equal descriptions give the same key in both stores, which the next lookup needs: it asks the
  // other store with the first store's key.
  ASSERT_EQ(AddNativeSceneObject(other, store.objects.at(key).desc), key);
  EXPECT_EQ(ReuseCachedSceneInstance(other, key), first);
  NativeSceneMatrix moved = test::Identity();
  moved[12] = 2.0f;
  // The material is carried over from the first object, so a changed world is enough to make the
  // cached instance unusable.
  UpdateNativeSceneObject(other, key, scene.Object(moved, store.objects.at(key).desc.material));
  const NativeSceneInstanceRef changed = ReuseCachedSceneInstance(other, key);
  EXPECT_NE(changed, first);
  EXPECT_EQ(changed->desc.world[12], 2.0f);
  // The first lookup and the moved object are the misses, and the equal object from the other
  // store is the hit. The lookup made before the cache was set is in neither count.
  EXPECT_EQ(SceneInstanceReuseCountsForTest().hits, 1u);
  EXPECT_EQ(SceneInstanceReuseCountsForTest().misses, 2u);
  // A key that the store does not hold throws, even with a cache in place, so a caller does not
  // get an empty instance back.
  EXPECT_THROW(ReuseCachedSceneInstance(store, key + 1), std::out_of_range);
  // The cache is a local, so the thread's pointer to it is cleared before it goes away.
  ThisThreadSceneInstanceCache() = nullptr;
}

}  // namespace
}  // namespace qel::native
