/*
 * Checks how a set of shader bindings is built from reflection data and how it follows later
 * changes, then how the outputs of one shader stage must fit the inputs of the next. Nearly all
 * binding tests fill a fake reflection table, hand a copy to Make and inspect the resulting set,
 * so no graphics device is needed. Two counters carry much of the checking: Version covers
 * constant buffer contents, Generation covers texture and sampler bindings. Refusals are compared
 * by their exact message through ErrorOf, so rewording an error breaks these tests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "native_graphics/shaders/native_shader_bindings.h"
#include "shaders/fake_shader_reflection.h"

namespace qel::native {
namespace {

using test::FakeShaderReflection;
using test::FloatVariable;

class StubTexture final : public NativeBackendTexture {
 public:
  std::uint32_t Width() const override { return 1; }
  std::uint32_t Height() const override { return 1; }
};

class StubSampler final : public NativeBackendSampler {};

// The set owns its own copy of the table, so one table can build several sets and the test's table
// stays usable afterwards.
std::unique_ptr<ShaderBindings> Make(const FakeShaderReflection& table, std::uint8_t stage = 1) {
  return std::make_unique<ShaderBindings>(stage, "main", std::make_unique<FakeShaderReflection>(table));
}

// Returns the message of the exception thrown, or an empty string when the action finishes.
// Anything not derived from std::exception passes through and fails the test in gtest.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

TEST(ShaderBindingsTest, StageWithoutBuffersHasVersionZeroAndNoViews) {
  FakeShaderReflection table;
  table.AddTexture("tex", 0).AddSampler("tex", 0);
  const auto set = Make(table);
  EXPECT_EQ(set->Version(), 0u);
  EXPECT_TRUE(set->ConstantBufferViews().empty());
  EXPECT_EQ(set->Generation(), 1u);
}

// The variable fills bytes 16 to 19 of a 20-byte buffer, and 20 rounded up to a multiple of 16
// gives the 32 bytes expected here.
TEST(ShaderBindingsTest, BufferImageIsRoundedToSixteenAndCarriesDefaults) {
  const float defaults[1] = {2.5f};
  FakeShaderReflection table;
  auto variable = FloatVariable("g_scale", 16, 4, kClassScalar, 1, 1);
  variable.variable.default_value = defaults;
  table.AddBuffer("cb", 3, 20, {variable});
  const auto set = Make(table);
  ASSERT_EQ(set->ConstantBuffers().size(), 1u);
  const auto& buffer = set->ConstantBuffers()[0];
  EXPECT_EQ(buffer.image.size(), 32u);
  EXPECT_EQ(buffer.slot, 3u);
  EXPECT_TRUE(buffer.dirty);
  EXPECT_EQ(set->Version(), buffer.version);
  EXPECT_EQ(set->ReadDiagnosticFloatVector("g_scale"), std::vector<float>{2.5f});
  // The view points into the buffer instead of copying it: both the bytes and the version are
  // compared by address. Moving the image or the buffer after the views are built would leave them
  // dangling.
  const auto& view = set->ConstantBufferViews()[0];
  EXPECT_EQ(view.bytes, buffer.image.data());
  EXPECT_EQ(view.size, 32u);
  EXPECT_EQ(view.version, &buffer.version);
}

// Both sets come from the same table, yet the later one must get the higher version. A counter
// restarted for each set would let two different buffers carry equal versions.
TEST(ShaderBindingsTest, VersionsAreUniqueAcrossSets) {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 16, {FloatVariable("v", 0, 16, kClassVector, 1, 4)});
  const auto first = Make(table);
  const auto second = Make(table);
  EXPECT_LT(first->Version(), second->Version());
}

// One row of the refusal table: shape edits an empty reflection, and message is the exact error
// that building a set from it must give.
struct RefusedShape {
  const char* what;
  std::function<void(FakeShaderReflection&)> shape;
  const char* message;
};

TEST(ShaderBindingsTest, RefusedReflections) {
  // The slot rows use the first number past the limit: samplers end at 15 and textures at 127. The
  // extent row puts 16 bytes at offset 8, which ends at 24 in a 16-byte image.
  const RefusedShape cases[] = {
      {"texture array", [](auto& t) { t.AddTexture("arr", 0, 2); },
       "resource arrays require an explicit binding adapter"},
      {"sampler slot 16", [](auto& t) { t.AddSampler("s", 16); }, "native binding slot exceeds stage limit"},
      {"texture slot 128", [](auto& t) { t.AddTexture("t", 128); }, "native binding slot exceeds stage limit"},
      {"ambiguous name",
       [](auto& t) {
         // The buffers differ in name and slot, but constants are looked up by their own name
         // alone, so "same" would have two answers.
         t.AddBuffer("a", 0, 16, {FloatVariable("same", 0, 16, kClassVector, 1, 4)});
         t.AddBuffer("b", 1, 16, {FloatVariable("same", 0, 16, kClassVector, 1, 4)});
       },
       "ambiguous shader constant name"},
      {"structured resource", [](auto& t) { t.resources.push_back({"sb", 5, 0, 1}); },
       "unsupported native shader resource type"},
      {"extent past image",
       [](auto& t) { t.AddBuffer("cb", 0, 16, {FloatVariable("v", 8, 16, kClassVector, 1, 4)}); },
       "invalid reflected constant extent"},
      {"no buffer description", [](auto& t) { t.resources.push_back({"missing", kReflectedConstantBuffer, 0, 1}); },
       "cannot reflect constant buffer"},
      {"no shader description", [](auto& t) { t.fail_describe = true; }, "cannot reflect shader"},
  };
  for (const RefusedShape& refused : cases) {
    // A fresh table for each row keeps one bad shape from causing the error expected of the next.
    FakeShaderReflection table;
    refused.shape(table);
    EXPECT_EQ(ErrorOf([&] { Make(table); }), refused.message) << refused.what;
  }
}

TEST(ShaderBindingsTest, SlotsAreCutIntoRuns) {
  FakeShaderReflection table;
  table.AddTexture("a", 0).AddTexture("b", 1).AddTexture("c", 2).AddTexture("d", 5).AddSampler("a", 0);
  const auto set = Make(table);
  // Each range is a first slot and a count. Slots 0, 1 and 2 join into {0, 3}; the gap at 3 and 4
  // starts a new run, {5, 1}.
  const std::vector<ShaderBindings::Range> expected = {{0, 3}, {5, 1}};
  EXPECT_EQ(set->TextureRanges(), expected);
  EXPECT_EQ(set->SamplerRanges(), (std::vector<ShaderBindings::Range>{{0, 1}}));
}

TEST(ShaderBindingsTest, GenerationsFollowBindingChanges) {
  FakeShaderReflection table;
  table.AddTexture("a", 0).AddTexture("b", 1).AddTexture("c", 2).AddSampler("a", 0);
  const auto set = Make(table);
  const auto texture = std::make_shared<StubTexture>();
  const auto other = std::make_shared<StubTexture>();
  const auto handle = set->ConstantCursor("a");
  // The name "a" was added both as a texture and as a sampler, so one handle carries both slots.
  ASSERT_TRUE(handle.texture_slot && handle.sampler_slot);

  const std::uint64_t start = set->Generation();
  EXPECT_TRUE(set->BindTexture(handle, texture));
  EXPECT_EQ(set->Generation(), start + 1);
  EXPECT_TRUE(set->BindTexture(handle, texture));
  EXPECT_EQ(set->Generation(), start + 1) << "the same texture again changes nothing";
  EXPECT_TRUE(set->FindTexture("b", other));
  EXPECT_TRUE(set->FindTexture("c", texture));
  EXPECT_EQ(set->Generation(), start + 3);

  // Marks record which textures were bound since the reset. Binding the same texture to "a" again
  // leaves the generation alone but still marks the slot, so the drop releases just "b" and "c":
  // start + 3 becomes start + 5.
  set->ResetTextureMarks();
  EXPECT_TRUE(set->BindTexture(handle, texture));
  set->DropUnmarkedBindings();
  EXPECT_EQ(set->Generation(), start + 5) << "one step per released slot";
  EXPECT_EQ(set->BoundTexture("b"), nullptr);
  EXPECT_EQ(set->BoundTexture("a"), texture.get());
  set->DropUnmarkedBindings();
  EXPECT_EQ(set->Generation(), start + 5) << "unbound slots cost nothing";

  set->ClearTextures();
  set->ClearTextures();
  EXPECT_EQ(set->Generation(), start + 7) << "clearing always steps";
  EXPECT_FALSE(set->HoldsTexture(texture.get()));
}

TEST(ShaderBindingsTest, SamplersAndCompleteness) {
  FakeShaderReflection table;
  table.AddTexture("t", 0).AddSampler("s", 0).AddSampler("s2", 3);
  const auto set = Make(table);
  StubSampler first;
  StubSampler second;
  EXPECT_FALSE(set->IsComplete());
  set->BindNamedTexture("t", std::make_shared<StubTexture>());
  set->BindNamedSampler("s", &first);
  EXPECT_EQ(set->BoundSampler("s"), &first);
  const std::uint64_t before = set->Generation();
  // The result counts the slots that changed. Slot 0 already holds first and the shader has no
  // sampler at 7, so only slot 3 counts, and it is also the last binding needed for completeness.
  EXPECT_EQ(set->ApplySamplerTable({{0, &first}, {3, &second}, {7, &second}}), 1u);
  EXPECT_EQ(set->Generation(), before + 1);
  EXPECT_TRUE(set->IsComplete());
  // Slot 3 is absent from this table and keeps its sampler: a table sets the slots it lists and
  // does not clear the others.
  EXPECT_EQ(set->ApplySamplerTable({{0, &first}}), 0u);
  EXPECT_EQ(set->Generation(), before + 1);
  EXPECT_EQ(ErrorOf([&] { set->BindNamedSampler("nope", &first); }), "unknown sampler: nope");
  EXPECT_EQ(ErrorOf([&] { set->BindNamedTexture("nope", nullptr); }), "unknown texture: nope");
  EXPECT_FALSE(set->BindSampler(set->ConstantCursor("t"), &first)) << "t has no sampler slot";
  EXPECT_THROW(set->TextureAt(9), std::out_of_range);
  EXPECT_EQ(set->NativeView(0), nullptr) << "not a Direct3D 11 object";
}

// The two sets have identical layouts, so comparing slots could not tell their handles apart; a
// handle is tied to the set that made it. The refusal comes even when the object to bind is null.
TEST(ShaderBindingsTest, ForeignHandlesAreRefusedEvenWithTheSameSlots) {
  FakeShaderReflection table;
  table.AddTexture("t", 0).AddSampler("t", 0);
  const auto mine = Make(table);
  const auto theirs = Make(table);
  const auto handle = theirs->ConstantCursor("t");
  EXPECT_EQ(ErrorOf([&] { mine->BindTexture(handle, nullptr); }), "foreign native texture binding");
  EXPECT_EQ(ErrorOf([&] { mine->BindSampler(handle, nullptr); }), "foreign native sampler binding");
}

TEST(ShaderBindingsTest, ListsAreRebuiltOnlyWhenTheGenerationMoves) {
  FakeShaderReflection table;
  table.AddTexture("a", 0).AddTexture("b", 2).AddSampler("a", 1);
  const auto set = Make(table);
  const auto* first = &set->TextureList();
  // The list has one entry per declared slot, not per slot number, so entry 1 stands for slot 2.
  // An unbound slot stays listed with a null texture.
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[1].first, 2u);
  EXPECT_EQ((*first)[1].second, nullptr);
  const auto texture = std::make_shared<StubTexture>();
  set->FindTexture("b", texture);
  EXPECT_EQ(set->TextureList()[1].second, texture.get());
  const auto copy = set->TextureList();
  EXPECT_EQ(set->TextureList(), copy);
  ASSERT_EQ(set->SamplerList().size(), 1u);
  EXPECT_EQ(set->SamplerList()[0].first, 1u);
}

// The argument order differs from the field order: system_value comes last here so that most rows
// can omit it. A read mask of 0 describes an input that the shader declares but does not use.
ReflectedParameter Parameter(const char* name, std::uint32_t index, std::uint32_t reg, std::uint8_t mask,
                             std::uint8_t read = 0, std::uint32_t system_value = 0) {
  return {name, index, reg, system_value, 3, mask, read};
}

struct LinkageCase {
  const char* what;
  std::vector<ReflectedParameter> outputs;
  std::vector<ReflectedParameter> inputs;
  const char* message;  // empty: accepted
};

TEST(ShaderLinkageTest, PixelInputsMustBeWrittenByTheVertexStage) {
  // Parameters pair up by name, ignoring case, and by index, and must then share a register. What
  // counts is the read mask: reading 0x7 when 0x3 is written leaves component 0x4 without a
  // source. The front face flag passes with no output because the rasterizer supplies it, not the
  // vertex stage.
  const LinkageCase cases[] = {
      {"match", {Parameter("TEXCOORD", 0, 1, 0x3)}, {Parameter("TEXCOORD", 0, 1, 0x3, 0x3)}, ""},
      {"case ignored", {Parameter("texcoord", 0, 1, 0x3)}, {Parameter("TEXCOORD", 0, 1, 0x3, 0x3)}, ""},
      {"unread input", {}, {Parameter("TEXCOORD", 4, 1, 0x3, 0)}, ""},
      {"front face", {}, {Parameter("SV_IsFrontFace", 0, 2, 0x1, 0x1, kSystemIsFrontFace)}, ""},
      {"missing", {Parameter("TEXCOORD", 0, 1, 0x3)}, {Parameter("TEXCOORD", 1, 2, 0x3, 0x3)},
       "native shader varying mismatch: vs -> ps at TEXCOORD1"},
      {"register", {Parameter("COLOR", 0, 1, 0xF)}, {Parameter("COLOR", 0, 2, 0xF, 0xF)},
       "native shader varying mismatch: vs -> ps at COLOR0"},
      {"unwritten component", {Parameter("COLOR", 0, 1, 0x3)}, {Parameter("COLOR", 0, 1, 0xF, 0x7)},
       "native shader varying mismatch: vs -> ps at COLOR0"},
  };
  const std::string vs = "vs";
  const std::string ps = "ps";
  for (const LinkageCase& linkage : cases) {
    FakeShaderReflection vertex;
    FakeShaderReflection pixel;
    vertex.outputs = linkage.outputs;
    pixel.inputs = linkage.inputs;
    EXPECT_EQ(ErrorOf([&] { CheckShaderStageLinkage({0, &vs, &vertex}, {1, &ps, &pixel}); }), linkage.message)
        << linkage.what;
  }
  // Both sides claim stage 1 here, while the rows above pair stage 0 with stage 1.
  FakeShaderReflection any;
  EXPECT_EQ(ErrorOf([&] { CheckShaderStageLinkage({1, &vs, &any}, {1, &ps, &any}); }),
            "invalid native shader stage pair");
}

}  // namespace
}  // namespace qel::native
