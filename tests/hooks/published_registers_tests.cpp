// The published activation's register bindings, cached per program in the
// vertex shader, over table reflections.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "bridge/guest_memory_fixture.h"
#include "native_graphics/hooks/draw/native_published_registers.h"
#include "shaders/fake_shader_reflection.h"

namespace qel::native {
namespace {

using test::ErrorOf;
using test::FakeShaderReflection;
using test::FloatVariable;

// One 64-byte buffer carries the matrix at offset 0, four registers long. The table is a local, so
// the set is given its own copy, which outlives this call.
std::unique_ptr<ShaderBindings> Vertex() {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 64, {FloatVariable("g_mWorld", 0, 64, kClassMatrixRows, 4, 4)});
  return std::make_unique<ShaderBindings>(0, "VS", std::make_unique<FakeShaderReflection>(table));
}

std::shared_ptr<const NativeSceneMaterialProgram> ProgramOf(std::vector<NativeSceneVertexParameter> ranges) {
  auto program = std::make_shared<NativeSceneMaterialProgram>();
  program->vertex_parameters = std::move(ranges);
  return program;
}

class PublishedRegistersTest : public ::testing::Test {
 protected:
  // Main and reversed sets are built separately, so a test can drop the reversed one and keep the
  // main one.
  void SetUp() override {
    shader.bindings = Vertex();
    shader.reversed_bindings = Vertex();
  }
  RegisteredShader shader;
  std::shared_ptr<const NativeVertexParameterPlan> out;
};

TEST_F(PublishedRegistersTest, RangesMustLieInTheVertexRegisters) {
  // First register plus count may reach 256 but not pass it: 256 + 0 is accepted and still yields
  // an entry, while 250 + 7 = 257 is refused.
  EXPECT_EQ(ErrorOf([&] { PublishedVertexParameterBindings(shader, out, ProgramOf({{"g_mWorld", 256, 0}})); }), "");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->entries.size(), 1u);
  EXPECT_EQ(ErrorOf([&] { PublishedVertexParameterBindings(shader, out, ProgramOf({{"g_mWorld", 250, 7}})); }),
            "invalid published activation register range");
  // A count of zero does not excuse the start: 257 + 0 is refused too.
  EXPECT_EQ(ErrorOf([&] { PublishedVertexParameterBindings(shader, out, ProgramOf({{"g_mWorld", 257, 0}})); }),
            "invalid published activation register range");
  // A program with no ranges is cached too.
  const auto empty = ProgramOf({});
  PublishedVertexParameterBindings(shader, out, empty);
  EXPECT_TRUE(out->entries.empty());
  // The cache is keyed by a weak pointer to the program, so an entry does not keep its program
  // alive.
  EXPECT_EQ(shader.published_registers.count(std::weak_ptr<const void>(empty)), 1u);
}

TEST_F(PublishedRegistersTest, OneResultPerProgramAndReleasedProgramsArePruned) {
  auto first = ProgramOf({{"g_mWorld", 0, 4}});
  std::shared_ptr<const NativeVertexParameterPlan> a, b;
  PublishedVertexParameterBindings(shader, a, first);
  PublishedVertexParameterBindings(shader, b, first);
  // Shared pointers compare by address, so this demands the very same plan, not an equal one.
  EXPECT_EQ(a, b) << "the same program answers the same result";
  EXPECT_EQ(a->entries[0].main.registers, 4u);
  EXPECT_EQ(a->entries[0].reversed.registers, 4u);
  // Dropping the last strong reference expires the first key. The second program has equal ranges
  // but is another object, so its lookup is a miss, and the expired entry goes with it.
  first.reset();
  const auto second = ProgramOf({{"g_mWorld", 0, 4}});
  PublishedVertexParameterBindings(shader, b, second);
  EXPECT_EQ(shader.published_registers.size(), 1u) << "the released program's entry is gone";
  // Without a reversed set only a miss is refused.
  shader.reversed_bindings.reset();
  // The second program was cached above, so the answer comes back without needing the reversed
  // set.
  EXPECT_EQ(ErrorOf([&] { PublishedVertexParameterBindings(shader, b, second); }), "");
  EXPECT_EQ(ErrorOf([&] { PublishedVertexParameterBindings(shader, b, ProgramOf({})); }),
            "published vertex parameters have no reversed shader");
}

}  // namespace
}  // namespace qel::native
