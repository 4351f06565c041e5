/*
 * Checks which option a closed pass gate names as missing, and how often it logs that. The first
 * two tests pass masks directly to the lookup functions and compare option names. The last one
 * sets the real option flags, asks the static world and model gates in turn and reads the captured
 * log, so it has to put the flags back at the end.
 */
#include "native_graphics/hooks/scene/native_pass_gates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kuv/cvar.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

constexpr NativeGateMask Bit(NativeGate gate) { return NativeGateBit(gate); }

// The order matters: the tests expect the earliest missing entry to be the one named.
constexpr NativeGate kSceneGates[] = {
    NativeGate::kFrameDispatch,       NativeGate::kSceneTree,           NativeGate::kSceneTreePublished,
    NativeGate::kSceneQueued,         NativeGate::kSceneVisibility,     NativeGate::kSceneSourcesOwned,
    NativeGate::kSceneMembershipOwned, NativeGate::kSceneSelectionOwned, NativeGate::kSceneCameraOwned,
    NativeGate::kSceneGeometryOwned,  NativeGate::kSceneMaterialOwned,  NativeGate::kScenePreload,
    NativeGate::kSceneGroupOrder};

NativeGateMask AllScene() {
  NativeGateMask mask = 0;
  for (const NativeGate gate : kSceneGates) mask |= Bit(gate);
  return mask;
}

// The lookups return null when nothing is missing. Null becomes the empty string here, since a
// std::string can't be made from it.
std::string Text(const char* missing) { return missing == nullptr ? "" : missing; }

TEST(NativePassGatesTest, TheFirstMissingOptionIsNamedInOrder) {
  for (std::size_t k = 0; k < std::size(kSceneGates); ++k) {
    // Leaves out gate k and the one after it, so a search in the wrong order would name the wrong
    // option. The last gate has no follower and is left out alone.
    const NativeGateMask without = AllScene() & ~Bit(kSceneGates[k]) & ~(k + 1 < std::size(kSceneGates)
                                                                             ? Bit(kSceneGates[k + 1])
                                                                             : 0);
    const std::string expected = NativeGateOptionNameForTest(kSceneGates[k]);
    // Options, mask bits or a mix of both count alike.
    EXPECT_EQ(Text(MissingNativeSceneOptionFor(without, 0)), expected);
    EXPECT_EQ(Text(MissingNativeSceneOptionFor(0, without)), expected);
    // Shares the set bits between the two arguments, which have no bit in common and together make
    // up `without`.
    EXPECT_EQ(Text(MissingNativeSceneOptionFor(without & 0x5555, without & ~0x5555u)), expected);
  }
  EXPECT_EQ(MissingNativeSceneOptionFor(0, AllScene()), nullptr);
  EXPECT_EQ(Text(MissingNativeSceneOptionFor(0, 0)), "qel_native_frame_dispatch");
}

TEST(NativePassGatesTest, TheModelGateNamesPublicationThenTheShaderBridge) {
  struct Case {
    NativeGateMask mask;
    const char* missing;
  };
  // The third row has every scene gate set and still names the shader bridge, so that is asked for
  // before the scene list. The fourth row falls through to the first scene gate.
  const Case cases[] = {
      {0, "qel_native_model_publication"},
      {Bit(NativeGate::kModelPublication), "qel_native_shader_bridge"},
      {Bit(NativeGate::kModelPublication) | AllScene(), "qel_native_shader_bridge"},
      {Bit(NativeGate::kModelPublication) | Bit(NativeGate::kShaderBridge), "qel_native_frame_dispatch"},
      {Bit(NativeGate::kModelPublication) | Bit(NativeGate::kShaderBridge) | AllScene(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(MissingNativeModelOptionFor(0, c.mask)), c.missing) << c.mask;
}

TEST(NativePassGatesTest, AClosedGateLogsItsFirstMissingOptionOncePerRun) {
  // A gate reports once per run, so a report made by an earlier test would keep the expected lines
  // out of this log.
  ResetNativePassGateReportsForTest();
  test::LogCapture log;
  EXPECT_FALSE(NativeStaticWorldPassEnabled()) << "its own option off";
  EXPECT_FALSE(NativeModelPassEnabled());
  EXPECT_FALSE(log.Contains("disabled")) << log.Text();

  FLAGS_qel_native_static_world_pass_storage_() = true;
  FLAGS_qel_native_model_pass_storage_() = true;
  FLAGS_qel_native_model_publication_storage_() = true;
  EXPECT_FALSE(NativeStaticWorldPassEnabled());
  EXPECT_FALSE(NativeModelPassEnabled());
  EXPECT_FALSE(NativeStaticWorldPassEnabled());
  // The first missing option is now the scene tree, but the gate has already reported and must not
  // log a second reason.
  FLAGS_qel_native_frame_dispatch_storage_() = true;
  EXPECT_FALSE(NativeStaticWorldPassEnabled()) << "still closed, silent";
  const std::string text = log.Text();
  const std::string line =
      "Native static world pass disabled: requires qel_native_frame_dispatch (original group traversal retained)";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // The first and the last match are the same position, so the line occurs exactly once.
  EXPECT_EQ(text.find(line), text.rfind(line)) << "one line per run";
  EXPECT_EQ(text.find("qel_native_scene_tree ("), std::string::npos) << text;
  EXPECT_TRUE(log.Contains("Native model pass disabled: requires qel_native_shader_bridge (original model draws "
                           "retained)"));

  for (const NativeGate gate : kSceneGates) {
    kuv::cvar::SetFlagByName(NativeGateOptionNameForTest(gate), "true");
  }
  EXPECT_TRUE(NativeStaticWorldPassEnabled());
  // The scene gates are all open now, yet the model pass also needs the shader bridge.
  EXPECT_FALSE(NativeModelPassEnabled());
  FLAGS_qel_native_shader_bridge_storage_() = true;
  EXPECT_TRUE(NativeModelPassEnabled());

  // The flags outlive this test, so each one set above goes back to its default.
  for (const NativeGate gate : kSceneGates) kuv::cvar::ResetToDefault(NativeGateOptionNameForTest(gate));
  for (const char* name : {"qel_native_static_world_pass", "qel_native_model_pass", "qel_native_model_publication",
                           "qel_native_shader_bridge"}) {
    kuv::cvar::ResetToDefault(name);
  }
}

}  // namespace
}  // namespace qel::native
