/*
 * Checks when CreatePipeline reuses earlier work, by sending one description repeatedly with a
 * single field changed each time. Reuse shows in two ways: the returned pointer or native state is
 * the same, and pipeline_hits goes up.
 */
#include "native_graphics/backend/d3d12/native_d3d12_backend.h"

#include "d3d12/d3d12_backend_test_support.h"
#include "d3d12/native_d3d12_pipeline_device_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel::native {
namespace {

constexpr char kVertexSource[] =
    "float4 main(float3 position : POSITION) : SV_Position { return float4(position, 1.0); }";
constexpr char kPixelSource[] = "float4 main() : SV_Target { return float4(1.0, 0.0, 0.0, 1.0); }";

TEST(D3D12BackendPipelineTest, PipelinesAreKeyedWithoutTheScissorWordButWithTheTopology) {
  auto backend = test::MakeTestBackend();
  const std::vector<std::uint8_t> vertex = qel::test::CompileTestShader(kVertexSource, "vs_5_0");
  const std::vector<std::uint8_t> pixel = qel::test::CompileTestShader(kPixelSource, "ps_5_0");
  const NativeBackendInputElement elements[] = {{"POSITION", 0, 6, 0, 0, 0, 0}};
  NativeBackendPipelineDesc desc;
  desc.vertex_shader = vertex;
  desc.pixel_shader = pixel;
  // The three keys stay fixed through the test, so later requests differ only in render state and
  // topology.
  desc.vertex_shader_key = 11;
  desc.pixel_shader_key = 12;
  desc.input_layout = elements;
  desc.input_layout_key = 13;
  desc.render_target_count = 1;
  desc.render_target_formats[0] = 28;
  auto* list = static_cast<D3D12Pipeline*>(backend->CreatePipeline(desc));
  EXPECT_NE(list->description_hash, 0u);
  EXPECT_TRUE(list->slot_masks_valid);
  desc.render_state[5] = 1;
  EXPECT_EQ(backend->CreatePipeline(desc), list);
  desc.topology = static_cast<std::uint32_t>(NativeBackendTopology::TriangleStrip);
  auto* strip = static_cast<D3D12Pipeline*>(backend->CreatePipeline(desc));
  EXPECT_NE(strip, list);
  // Two pipeline objects can share one native state because Direct3D 12 fixes only the topology
  // type, triangle, in the state; list or strip is set on the command list.
  EXPECT_EQ(strip->State(), list->State());
  EXPECT_EQ(strip->Topology(), D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // The scissor repeat hits the back end's map, the strip the cache's request.
  EXPECT_EQ(backend->Statistics().pipeline_hits, 2u);
  // A value that is no known topology must throw, even though the rest of the description matches
  // existing pipelines.
  desc.topology = 4;
  EXPECT_EQ(test::ErrorOf([&] { backend->CreatePipeline(desc); }), "unknown backend topology");
}

}  // namespace
}  // namespace qel::native
