/*
 * Checks the parts of the render backend that need no device: the pipeline description hash, the
 * summary a pipeline keeps of its description, and the translation of topologies, filters and
 * address modes into Direct3D numbers. Unknown topologies and address modes must raise an error
 * with a fixed message.
 */
#include "native_graphics/backend/native_d3d_common.h"
#include "native_graphics/backend/native_render_backend.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qel::native {
namespace {

// Has no device object behind it; it exists so that SetDescription can be called and the summary
// fields read back.
class SummaryOnlyPipeline : public NativeBackendPipeline {
 public:
  bool UsesBlendFactor() const override { return false; }
};

TEST(NativePipelineDescription, AllZeroDescriptionHashesToTheKnownValue) {
  NativeBackendPipelineDesc desc;
  // Set by hand so that the sample count is zero like the rest, whatever its default.
  desc.sample_count = 0;
  EXPECT_EQ(NativePipelineDescriptionHash(desc), 0x0243CFA845185AA5ull);
}

// Worked out by hand from the 96 summary bytes in their order, so a field
// hashed in another place or width shows.
TEST(NativePipelineDescription, EveryFieldHashesInItsPlace) {
  NativeBackendPipelineDesc desc;
  desc.vertex_shader_key = 0x1111;
  desc.pixel_shader_key = 0x2222;
  desc.input_layout_key = 0x3333;
  desc.render_state = {1, 2, 3, 4, 15, 1};
  desc.topology = 1;
  desc.render_target_count = 2;
  desc.render_target_formats = {28, 10};
  desc.depth_format = 40;
  desc.sample_count = 4;
  EXPECT_EQ(NativePipelineDescriptionHash(desc), 0x38FD1A5B283C1176ull);
}

TEST(NativePipelineDescription, SummaryCopiesKeysAndHashesNeitherBytecodeNorLayout) {
  const std::uint8_t bytecode_a[] = {1, 2, 3};
  const std::uint8_t bytecode_b[] = {9};
  const NativeBackendInputElement element{"POSITION", 0, 6, 0, 0, 0, 0};
  NativeBackendPipelineDesc desc;
  desc.vertex_shader_key = 0x1111;
  desc.pixel_shader_key = 0x2222;
  desc.input_layout_key = 0x3333;
  desc.render_state = {1, 2, 3, 4, 15, 1};
  desc.topology = 1;
  desc.render_target_count = 2;
  desc.render_target_formats = {28, 10};
  desc.depth_format = 40;
  desc.sample_count = 4;

  SummaryOnlyPipeline a;
  // The two pipelines differ only in bytecode and layout elements, while the keys stay the same.
  // Equal hashes therefore mean that the keys stand for the contents: new bytecode under an old
  // key goes unnoticed by the hash.
  desc.vertex_shader = bytecode_a;
  a.SetDescription(desc);
  SummaryOnlyPipeline b;
  desc.vertex_shader = bytecode_b;
  desc.input_layout = {&element, 1};
  b.SetDescription(desc);

  EXPECT_EQ(a.description_hash, b.description_hash);
  EXPECT_NE(a.description_hash, 0u);
  EXPECT_EQ(a.vertex_shader_key, 0x1111u);
  EXPECT_EQ(a.input_layout_key, 0x3333u);
  EXPECT_EQ(a.render_state[4], 15u);
  EXPECT_EQ(a.first_render_target_format, 28u);
  EXPECT_EQ(a.depth_format, 40u);
  EXPECT_EQ(a.sample_count, 4u);
  EXPECT_EQ(a.topology, 1u);

  // Every hashed field changes the hash, the second target format included.
  desc.render_target_formats[1] = 11;
  EXPECT_NE(NativePipelineDescriptionHash(desc), a.description_hash);
}

TEST(NativeBackendTopology, MapsTheFourTopologiesAndRefusesOthers) {
  struct Case {
    std::uint32_t topology, primitive, type;
  };
  // Direct3D numbers the triangle list 4, the triangle strip 5, the line list 2 and the point list
  // 1. List and strip share the topology type 3, triangle.
  const Case cases[] = {{0, 4, 3}, {1, 5, 3}, {2, 2, 2}, {3, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(NativePrimitiveTopology(c.topology), c.primitive) << c.topology;
    EXPECT_EQ(NativeTopologyType(c.topology), c.type) << c.topology;
  }
  for (std::uint32_t bad : {4u, 0xFFFFFFFFu}) {
    try {
      NativePrimitiveTopology(bad);
      FAIL() << bad;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "unknown backend topology");
    }
  }
}

TEST(NativeSamplerTranslation, FilterAndAddressModes) {
  struct Case {
    std::uint32_t min, mag, mip, filter;
  };
  // Linear filtering adds 0x10 for min, 0x04 for mag and 0x01 for mip, so all three give 0x15. A
  // single 2 in any place makes the whole filter anisotropic, 0x55, whatever the others say.
  const Case cases[] = {
      {0, 0, 0, 0x00}, {1, 0, 0, 0x10}, {0, 1, 0, 0x04}, {0, 0, 1, 0x01},
      {1, 1, 1, 0x15}, {2, 0, 0, 0x55}, {0, 0, 2, 0x55}, {1, 2, 1, 0x55},
  };
  for (const Case& c : cases) {
    NativeSamplerDesc desc;
    desc.min_filter = c.min;
    desc.mag_filter = c.mag;
    desc.mip_filter = c.mip;
    EXPECT_EQ(NativeD3DSamplerFilter(desc), c.filter) << c.min << c.mag << c.mip;
  }
  // Direct3D address modes start at 1, so modes 0 to 4 become 1 to 5, and 5 is the first one
  // refused.
  for (std::uint32_t mode = 0; mode < 5; ++mode) EXPECT_EQ(NativeD3DAddressMode(mode), mode + 1);
  try {
    NativeD3DAddressMode(5);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "unknown backend address mode");
  }
}

}  // namespace
}  // namespace qel::native
