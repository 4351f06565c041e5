/*
 * Runs the audit of constants shared by a vertex and a pixel shader on hand-made shader
 * reflections and guest memory, then checks its counters and log text. The fixture lays out guest
 * entries that lead to an owned vector and from there to float data, and each test chooses which
 * globals the groups list for each stage. The audit object carries the state from call to call:
 * the pairs seen, the totals and the keys already reported. Repeated calls on one object therefore
 * test the sampling limits, and a fresh object starts again from zero.
 */
#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "material_activation_test_world.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_shared_constant_audit.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/log_capture.h"

namespace qel::native::material_test {
namespace {

using qel::native::test::FakeShaderReflection;
using qel::native::test::FakeVariable;
using qel::native::test::FloatVariable;

constexpr std::uint32_t kVertex = 0x82028500;
constexpr std::uint32_t kPixel = 0x82028580;
// Global entries {owned vector} and their owned vectors {data, -, capacity}.
constexpr std::uint32_t kVertexLight = kScratch + 0x5000;
constexpr std::uint32_t kPixelLight = kScratch + 0x5010;
// A second entry of its own that leads to the same owned vector as kPixelLight, so the two names
// share one storage.
constexpr std::uint32_t kPixelDiffuse = kScratch + 0x5020;
constexpr std::uint32_t kVertexOwned = kScratch + 0x5100;
constexpr std::uint32_t kPixelOwned = kScratch + 0x5110;
constexpr std::uint32_t kVertexData = kScratch + 0x5200;
constexpr std::uint32_t kPixelData = kScratch + 0x5210;

FakeVariable Vector(const std::string& name, std::uint32_t offset, bool used) {
  FakeVariable variable = FloatVariable(name, offset, 16, kClassVector, 1, 4);
  // A variable counts as used through its flags. Clearing them leaves it declared in the buffer
  // but unused by the shader.
  if (!used) variable.variable.flags = 0;
  return variable;
}

std::unique_ptr<ShaderBindings> Bindings(std::uint8_t stage, const std::string& entry,
                                         const std::vector<FakeVariable>& variables) {
  FakeShaderReflection table;
  // The buffer has 16 bytes for each variable, so the offsets given to Vector must run 0, 16, 32
  // without a gap.
  table.AddBuffer("cb", 0, 16 * static_cast<std::uint32_t>(variables.size()), variables);
  return std::make_unique<ShaderBindings>(stage, entry, std::make_unique<FakeShaderReflection>(table));
}

class SharedConstantAuditTest : public MaterialActivationWorld {
 public:
  void SetUp() override {
    MaterialActivationWorld::SetUp();
    SetWord(kVertexLight, kVertexOwned);
    SetWord(kPixelLight, kPixelOwned);
    SetWord(kPixelDiffuse, kPixelOwned);
    SetWord(kVertexOwned, kVertexData);
    SetWord(kVertexOwned + 8, 1);
    SetWord(kPixelOwned, kPixelData);
    SetWord(kPixelOwned + 8, 1);
    SetWord(kVertexData, std::bit_cast<std::uint32_t>(0.5f));
    SetWord(kPixelData, std::bit_cast<std::uint32_t>(-2.0f));
  }
  // The two addresses identify the shader pair, while the bindings stay the same ones for every
  // call. A test makes a new pair just by passing another address.
  void Audit(NativeSharedConstantAudit& audit, std::int64_t limit, std::uint32_t vertex, std::uint32_t pixel) {
    AuditSharedConstants(audit, limit, GuestReader(base()), {vertex, vs_.get()}, {pixel, ps_.get()},
                         0xC885203E230FE745ull, groups_);
  }

  std::unique_ptr<ShaderBindings> vs_ =
      Bindings(0, "VS_Lit", {Vector("g_LightVector", 0, true), Vector("g_FogParam", 16, false)});
  std::unique_ptr<ShaderBindings> ps_ = Bindings(1, "PS_Lit", {Vector("g_LightVector", 0, true),
                                                               Vector("g_LightDiffuse", 16, true),
                                                               Vector("g_FogColor", 32, true)});
  // Empty until a test fills it, which makes every used global an unsupplied one.
  NativeMaterialParameters::Groups groups_;
};

// Each stage lists the light in its own storage; the pixel stage's fog
// colour is used but listed nowhere; the vertex fog parameter is declared
// but unused, so it is no unsupplied use.
TEST_F(SharedConstantAuditTest, APairIsSampledOnceWithItsStorageAndItsUnsuppliedGlobals) {
  // List 1 supplies the vertex stage and list 3 the pixel stage.
  groups_.parameters[1] = {{"g_LightVector", kVertexLight, 1, 0}};
  groups_.parameters[3] = {{"g_LightVector", kPixelLight, 1, 0}, {"g_LightDiffuse", kPixelDiffuse, 1, 1}};
  NativeSharedConstantAudit audit;
  qel::test::LogCapture log;
  Audit(audit, 4, kVertex, kPixel);
  // The same pair again must change no counter and write no second summary.
  Audit(audit, 4, kVertex, kPixel);
  EXPECT_EQ(audit.pairs, 1u);
  EXPECT_EQ(audit.both_supplied, 1u);
  // Both stages list g_LightVector, but its data lies at 0x82105200 for one and 0x82105210 for the
  // other, so it counts as supplied by both and as split.
  EXPECT_EQ(audit.split_storage, 1u);
  EXPECT_EQ(audit.unsupplied_uses, 1u);
  const std::string text = log.Text();
  EXPECT_NE(text.find("Native shared constant storage: name=g_LightVector, VS=0x82028500 VS_Lit uses=true "
                      "data=0x82105200 first=0.5, PS=0x82028580 PS_Lit uses=true data=0x82105210 first=-2, "
                      "same_data=false"),
            std::string::npos)
      << text;
  // The diffuse light shares the light vector's storage key: not logged.
  EXPECT_EQ(text.find("storage: name=g_LightDiffuse"), std::string::npos);
  EXPECT_NE(text.find("Native shared constant unsupplied: name=g_FogColor, VS=0x82028500 VS_Lit uses=false "
                      "supplied=false, PS=0x82028580 PS_Lit uses=true supplied=false, source=0xc885203e230fe745 "
                      "(an unsupplied stage keeps the compiled source default)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Native shared constant audit: pairs=1, unsupplied_uses=1, distinct_unsupplied=1, "
                      "both_supplied=1, split_storage=1"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("pairs=2"), std::string::npos);
}

TEST_F(SharedConstantAuditTest, TheLimitTheSummaryCadenceAndTheKeyCap) {
  const struct {
    std::int64_t limit;
    std::uint64_t pairs;
  } limits[] = {{0, 0}, {-1, 0}, {1, 1}, {70, 70}, {100, 70}};
  for (const auto& row : limits) {
    NativeSharedConstantAudit audit;
    qel::test::LogCapture log;
    // Each step of i gives another vertex address and so a new pair, 70 in all. A limit of 100 is
    // therefore never reached, and 0 and -1 sample nothing.
    for (std::uint32_t i = 0; i < 70; ++i) Audit(audit, row.limit, kVertex + 4 * i, kPixel);
    EXPECT_EQ(audit.pairs, row.pairs) << row.limit;
    // Nothing listed: the light vector, the diffuse light and the fog
    // colour are unsupplied in each pair; the keys stop at 64.
    EXPECT_EQ(audit.unsupplied_uses, 3 * row.pairs) << row.limit;
    EXPECT_EQ(audit.unsupplied_keys.size(), std::min<std::uint64_t>(3 * row.pairs, 64)) << row.limit;
    if (row.pairs != 70) continue;
    const std::string text = log.Text();
    // The summaries checked for fall on powers of two. The comma in the searched text keeps
    // pairs=1 from matching pairs=16.
    for (int shown : {1, 4, 8, 16, 32, 64}) {
      EXPECT_NE(text.find("audit: pairs=" + std::to_string(shown) + ","), std::string::npos) << shown;
    }
    for (int hidden : {5, 7, 63, 65, 70}) {
      EXPECT_EQ(text.find("audit: pairs=" + std::to_string(hidden) + ","), std::string::npos) << hidden;
    }
  }
}

TEST_F(SharedConstantAuditTest, AnUnreadableOwnedVectorThrows) {
  groups_.parameters[1] = {{"g_LightVector", kVertexLight, 1, 0}};
  // The entry now leads to an owned vector at 0x10, which cannot be read. The error must leave the
  // audit and reach the caller.
  SetWord(kVertexLight, 0x10);
  NativeSharedConstantAudit audit;
  EXPECT_THROW(Audit(audit, 4, kVertex, kPixel), std::runtime_error);
}

}  // namespace
}  // namespace qel::native::material_test
