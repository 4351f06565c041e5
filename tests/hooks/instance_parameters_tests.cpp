/*
 * Exercises the hook that, when the guest sends per-instance vertex constants to a device, also
 * patches them into the native constant buffer images of the active vertex shader. The fixture
 * registers one shader with a main and a reversed binding set, a one-entry plan for `g_Inst`, and
 * a guest object whose list holds one parameter entry. Tests change the guest words or the
 * published binding, call `Run()`, then read the images, the counters, the active shader and the
 * log. That state is shared across the bridge, so it is read and changed under the bridge lock,
 * and set-up and tear-down both reset it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "demo_instance_constants.h"
#include "guest_records_instance_constants.h"
#include "material_activation_test_world.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/instance_parameters_override.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/log_capture.h"

namespace qel::native::material_test {
namespace {

using qel::native::test::FakeShaderReflection;
using qel::native::test::FloatVariable;

constexpr std::uint32_t kShader = kDemoMaterialVertexShader;
constexpr std::uint32_t kObject = kScratch + 0x5000;
constexpr std::uint32_t kEntries = kScratch + 0x5040;
constexpr std::uint32_t kData = kScratch + 0x5100;

// g_Other at c0 (one register), g_Inst at c12..c13 in the buffer at 16.
std::unique_ptr<ShaderBindings> InstanceBindings() {
  // One 48-byte buffer: `g_Other` fills bytes 0 to 15 and the two registers of `g_Inst` fill bytes
  // 16 to 47, which is why `Inst()` copies 32 bytes from offset 16.
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 48,
                  {FloatVariable("g_Other", 0, 16, kClassVector, 1, 4),
                   FloatVariable("g_Inst", 16, 32, kClassVector, 1, 4, 2)});
  return std::make_unique<ShaderBindings>(0, "VS", std::make_unique<FakeShaderReflection>(table));
}

// Keeps the world in the state where one `Run()` patches successfully, so a test needs to alter
// only the condition it is about.
class InstanceParametersTest : public MaterialActivationWorld {
 protected:
  void SetUp() override {
    MaterialActivationWorld::SetUp();
    ASSERT_TRUE(InstallInstanceParametersOverride());
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ResetNativeInstanceStateForTest();
    ActivationObservationLocked() = {};
    RegisteredShader vertex;
    vertex.bindings = InstanceBindings();
    vertex.reversed_bindings = InstanceBindings();
    // The main and reversed sets are separate objects with images of their own, so a patch has to
    // reach both.
    vertex.same_layout = false;
    registries().shaders.insert_or_assign(kShader, std::move(vertex));
    auto plan = std::make_shared<NativeVertexParameterPlan>();
    // The shader must already be in the registry here, because `Main()` and `Reversed()` look it
    // up with `at()`, which throws for a missing key. The entry covers registers 12 and 13.
    plan->entries.push_back({"g_Inst", 12, 2, Main().UploadGuestFloats("g_Inst"), Reversed().UploadGuestFloats("g_Inst")});
    ActivationObservationLocked().vertex_plan = plan;
    ActivationObservationLocked().active_vertex_shader = kShader;
    PublishNativeVertexShaderBindingLocked(kDevice, kShader);
    // One entry: registers 10 to 17, data 0, 1, 2, ... as floats.
    SetWord(kObject, 0x11);
    SetWord(kObject + 4, 0x22);
    SetWord(kObject + 8, 0x33);
    // The words at offsets 16 and 20 are the start and end of the list. Each entry takes 12 bytes:
    // data address, first register, register count. An end of start + 12 therefore means one
    // entry.
    SetWord(kObject + 16, kEntries);
    SetWord(kObject + 20, kEntries + 12);
    SetWord(kEntries, kData);
    SetWord(kEntries + 4, 10);
    SetWord(kEntries + 8, 8);
    // Eight registers of four floats make 32 words. Each float equals its own index, so a value
    // found in an image tells which word it was copied from.
    for (std::uint32_t i = 0; i < 32; ++i) SetWord(kData + 4 * i, std::bit_cast<std::uint32_t>(static_cast<float>(i)));
  }
  void TearDown() override {
    {
      // The inner scope releases the bridge lock before the base class tears down.
      BridgeLock lock(BridgeInstance());
      registries().shaders.clear();
      ActivationObservationLocked() = {};
      ResetNativeInstanceStateForTest();
    }
    // The options are global, so one left on would change what the following tests log and count.
    FLAGS_qel_native_batch_audit_storage_() = false;
    FLAGS_qel_native_scene_adapter_audit_storage_() = false;
    FLAGS_qel_native_instance_motion_trace_storage_() = 0;
    MaterialActivationWorld::TearDown();
  }
  static NativeResourceRegistries& registries() { return ResourcesLocked(BridgeInstance()).registries; }
  static ShaderBindings& Main() { return *registries().shaders.at(kShader).bindings; }
  static ShaderBindings& Reversed() { return *registries().shaders.at(kShader).reversed_bindings; }
  void Run(std::uint32_t object = kObject, std::uint32_t device = kDevice) {
    PPCContext ctx = Context(object, device);
    qel::native::sub_821D9600(ctx, base());
  }
  static std::array<float, 8> Inst(ShaderBindings& set) {
    std::array<float, 8> values{};
    std::memcpy(values.data(), set.ConstantBuffers()[0].image.data() + 16, sizeof(values));
    return values;
  }
  // Takes the lock itself and returns a copy, so the caller can compare it without holding the
  // lock. A test that already holds the lock reads `NativeInstanceCountersLocked()` directly.
  static NativeInstanceCounters Counters() {
    BridgeLock lock(BridgeInstance());
    return NativeInstanceCountersLocked();
  }
  static std::uint32_t Active() {
    BridgeLock lock(BridgeInstance());
    return ActivationObservationLocked().active_vertex_shader;
  }
};

TEST_F(InstanceParametersTest, AnOverlapPatchesFromItsOffsetIntoTheData) {
  qel::test::LogCapture log;
  Run();
  // Registers 12 and 13 of the entry are 32 bytes into its data.
  const std::array<float, 8> expected = {8, 9, 10, 11, 12, 13, 14, 15};
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(Inst(Main()), expected);
  EXPECT_EQ(Inst(Reversed()), expected);
  EXPECT_EQ(NativeInstanceCountersLocked().patches, 1u);
  EXPECT_EQ(NativeInstanceCountersLocked().errors, 0u);
  EXPECT_TRUE(log.Contains("Native instance constant: name=g_Inst, register=12, count=2")) << log.Text();
  // The guest routine ran first: the device holds all eight registers.
  EXPECT_EQ(Word(kDevice + kDeviceVertexConstantsOffset + 16 * 17 + 12), std::bit_cast<std::uint32_t>(31.0f));
}

TEST_F(InstanceParametersTest, AnEmptyListPatchesNothingAndIsNoError) {
  // An end equal to the start is an empty list. Unlike a failure, it leaves the active shader in
  // place.
  SetWord(kObject + 20, kEntries);
  Run();
  EXPECT_EQ(Counters().patches, 0u);
  EXPECT_EQ(Counters().errors, 0u);
  EXPECT_EQ(Active(), kShader);
}

TEST_F(InstanceParametersTest, AnotherVertexShaderOnTheDevicePatchesNothing) {
  {
    BridgeLock lock(BridgeInstance());
    // The plan belongs to `kShader`, so a device bound to another shader is skipped quietly:
    // neither a patch nor an error is counted.
    PublishNativeVertexShaderBindingLocked(kDevice, kShader + 0x40);
  }
  Run();
  EXPECT_EQ(Counters().patches, 0u);
  EXPECT_EQ(Counters().errors, 0u);
}

// One way for the hook to fail. `message` is the text expected right after the log prefix; an
// empty one checks the prefix alone.
struct InstanceFailure {
  const char* name;
  std::uint32_t end_offset;  // of the object's list end word
  bool withdraw;
  bool unknown_device;
  const char* message;
};

class InstanceFailureTest : public InstanceParametersTest, public ::testing::WithParamInterface<InstanceFailure> {};

TEST_P(InstanceFailureTest, ClearsTheActivationCountsAndLogs) {
  const InstanceFailure& failure = GetParam();
  // Offset 13 is not a multiple of the 12-byte entry size, so the list is ragged. Offset 12 is the
  // valid single entry and 0 the empty list.
  SetWord(kObject + 20, kEntries + failure.end_offset);
  {
    BridgeLock lock(BridgeInstance());
    if (failure.withdraw) WithdrawNativeVertexShaderBindingLockedForTest(kDevice);
  }
  qel::test::LogCapture log;
  // The row with the unknown device uses an empty list, so its error comes from the device and not
  // from an entry.
  Run(kObject, failure.unknown_device ? 0xFFFFD020u : kDevice);
  EXPECT_EQ(Counters().errors, 1u);
  EXPECT_EQ(Active(), 0u);
  EXPECT_TRUE(log.Contains(std::string("Native instance constant: ") + failure.message)) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstanceFailureTest,
    ::testing::Values(InstanceFailure{"RaggedList", 13, false, false, "invalid per-instance vertex parameter list"},
                      InstanceFailure{"Withdrawn", 12, true, false, "native vertex shader binding not published"},
                      InstanceFailure{"UnpublishedDevice", 0, false, true, ""}),
    [](const ::testing::TestParamInfo<InstanceFailure>& info) { return std::string(info.param.name); });

// The shader setters publish every device's binding: a device they never
// reached has none, whatever shader word its block holds.
TEST_F(InstanceParametersTest, OnlyTheBindingTheSettersPublishedDecidesNotTheDevicesShaderWord) {
  const std::uint32_t published = kScratch + 0x8000;
  const std::uint32_t unpublished = kScratch + 0xC000;
  {
    BridgeLock lock(BridgeInstance());
    PublishNativeVertexShaderBindingLocked(published, kShader);
  }
  // The two devices hold misleading shader words: the published one names another shader and still
  // patches, the unpublished one names the right shader and still fails.
  SetWord(published + kNativeDeviceVertexShaderOffset, kShader + 0x40);
  SetWord(unpublished + kNativeDeviceVertexShaderOffset, kShader);
  Run(kObject, published);
  EXPECT_EQ(Counters().patches, 1u);
  EXPECT_EQ(Counters().errors, 0u);
  qel::test::LogCapture log;
  Run(kObject, unpublished);
  // The counters add up across runs, so an unchanged 1 means that the second run patched nothing.
  EXPECT_EQ(Counters().patches, 1u);
  EXPECT_EQ(Counters().errors, 1u);
  // The C++ library's out-of-range text follows the prefix.
  EXPECT_TRUE(log.Contains("Native instance constant: ")) << log.Text();
}

TEST_F(InstanceParametersTest, RandomListsPatchOrFailWithoutACrash) {
  // The fixed seed gives the same lists on each run, so a failing round can be repeated.
  std::mt19937 random(112);
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t count = random() % 5;
    // A list has 0 to 4 entries. About one round in eight adds 1 to 11 bytes to the end, which can
    // never complete another 12-byte entry.
    SetWord(kObject + 20, kEntries + 12 * count + (random() % 8 == 0 ? 1 + random() % 11 : 0));
    for (std::uint32_t i = 0; i < 3 * count; ++i) {
      const std::uint32_t field = i % 3;
      std::uint32_t word = random();
      // About half of the data addresses point into the prepared floats, and about half of the
      // registers and counts stay below 20. Fully random words would seldom overlap registers 12
      // and 13, and the copying path would hardly run.
      if (field == 0 && random() % 2 == 0) word = kData + 16 * (random() % 8);
      if (field != 0 && random() % 2 == 0) word = random() % 20;
      SetWord(kEntries + 4 * i, word);
    }
    BridgeLock lock(BridgeInstance());
    // A failure seen through the hook leaves the active shader at 0, so each round sets it again
    // to start from the same state.
    ActivationObservationLocked().active_vertex_shader = kShader;
    try {
      // Called directly rather than through `Run()`, so the guest routine does not act on the
      // random list and a refusal arrives here as an exception.
      ApplyNativeInstanceParametersLocked(BridgeInstance(), GuestReader(base()), kObject, kDevice);
    } catch (const std::exception&) {
      // A refusal is an answer; only crashes and sanitizer reports fail.
    }
  }
}

TEST_F(InstanceParametersTest, TheBatchAuditHashesTheLayout) {
  FLAGS_qel_native_batch_audit_storage_() = true;
  Run();
  constexpr std::uint64_t kPrime = 0x100000001B3ull;
  // The first register, 10, and the count, 8, are folded in that order, each with an exclusive or
  // followed by a multiplication. The data address takes no part, so the hash describes the layout
  // and not the contents.
  const std::uint64_t expected = ((0xCBF29CE484222325ull ^ 10) * kPrime ^ 8) * kPrime;
  EXPECT_EQ(Counters().batch_layout_hash, expected);
  SetWord(kObject + 20, kEntries);
  Run();
  // With no entries the start value remains, which also shows that the hash begins afresh on each
  // run.
  EXPECT_EQ(Counters().batch_layout_hash, 0xCBF29CE484222325ull);
}

TEST_F(InstanceParametersTest, TheCensusCountsDrawsOfObjectsOutsideTheSources) {
  FLAGS_qel_native_scene_adapter_audit_storage_() = true;
  Run();
  Run();
  EXPECT_EQ(Counters().unmapped_draws, 2u);
  EXPECT_EQ(Counters().mapped_draws, 0u);
}

TEST_F(InstanceParametersTest, TheGroupRemembersItsCurrentObject) {
  NativeQueuedSceneGroup group;
  NativeQueuedSceneGroup* const previous = CurrentQueuedSceneGroup();
  CurrentQueuedSceneGroup() = &group;
  Run();
  // Restored before the check, so that the global pointer does not outlive `group`, which lives on
  // this stack frame.
  CurrentQueuedSceneGroup() = previous;
  EXPECT_EQ(group.currentObject, kObject);
}

TEST_F(InstanceParametersTest, TheMotionTraceReportsOnceAfterItsFrame) {
  FLAGS_qel_native_instance_motion_trace_storage_() = 1;
  qel::test::LogCapture log;
  Run();
  Run();
  EXPECT_TRUE(log.Contains("Native instance identity: list=" + std::string(fmt::format("{:#x}", kObject)) +
                           " data=" + fmt::format("{:#x}", kData) + " first=12 count=2 name=g_Inst header=0x11,0x22,0x33"))
      << log.Text();
  EXPECT_FALSE(log.Contains("Native instance motion:"));
  {
    BridgeLock lock(BridgeInstance());
    // The report waits until the frame number has moved on; the two runs within the first frame
    // log only the identity line.
    ++BridgeInstance().frames_begun;
  }
  Run();
  Run();
  EXPECT_TRUE(log.Contains("samples=1 changes=0 same_frame_changes=0")) << log.Text();
  EXPECT_TRUE(log.Contains("Native instance motion: complete frames=1 sources=1")) << log.Text();
  const std::string text = log.Text();
  // Equal first and last positions mean exactly one match, since the check above has already ruled
  // out none.
  EXPECT_EQ(text.find("complete frames"), text.rfind("complete frames"));
}

TEST_F(InstanceParametersTest, TheDemoMeshSetupCopiesItsLightIntoTheDevice) {
  PPCContext ctx = Context(kDevice, 0);
  ctx.r3.u64 = kDevice;
  ::sub_821A9700(ctx, base());
  EXPECT_EQ(Word(qel::demo::kDemoInstanceObjectAddress), qel::demo::kDemoInstanceMagic);
  // The light is one four-word vector, expected in vertex constant register 4, which starts 16 * 4
  // bytes into the constants.
  for (std::uint32_t word = 0; word < 4; ++word) {
    EXPECT_EQ(Word(kDevice + kDeviceVertexConstantsOffset + 16 * 4 + 4 * word),
              Word(kDemoMaterialLightAddress + 4 * word));
  }
  EXPECT_NE(U64(kDevice + kDeviceVertexDirtyOffset) & (std::uint64_t{1} << 62), 0u);
}

}  // namespace
}  // namespace qel::native::material_test
