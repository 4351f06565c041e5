/*
 * Runs the shader bindings against a real Direct3D 11 device. One small effect is compiled per
 * stage and reflected into a binding set; guest constants, a texture and a sampler are put into
 * that set, and binding it to the context uploads what has changed. The tests follow this path
 * from the reflected slots to pixels read back from a target. They also cover a constant buffer
 * that cannot be mapped and a set built without a device.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/backend/d3d11/native_d3d11_resources.h"
#include "native_graphics/shaders/native_effect_compiler.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

// A full-target triangle shifted by a guest offset, tinted by a guest colour
// times a 1x1 texture.
constexpr const char* kEffect = R"(
cbuffer Placement : register(b1) { float4 g_offset; float2 g_unused[2]; };
cbuffer Tint : register(b0) { float4 g_tint; };
Texture2D g_image : register(t2);
SamplerState g_image_sampler : register(s1);
struct VsOut { float4 position : SV_Position; float2 uv : TEXCOORD0; };
VsOut VsMain(uint id : SV_VertexID) {
  VsOut o;
  float2 corner = float2((id << 1) & 2, id & 2);
  o.position = float4(corner * float2(2, -2) + float2(-1, 1) + g_offset.xy, 0, 1);
  o.uv = corner;
  return o;
}
float4 PsMain(VsOut i) : SV_Target { return g_tint * g_image.Sample(g_image_sampler, i.uv); }
float4 PsWantsColour(VsOut i, float4 colour : COLOR1) : SV_Target { return colour; }
)";

// Guest constants arrive with the most significant byte first, so each float is split from the
// top: 1.0f is 0x3F800000 and becomes 3F 80 00 00. The shifts work on the value, so the result
// does not depend on the host's byte order.
std::vector<std::uint8_t> Registers(const std::vector<float>& values) {
  std::vector<std::uint8_t> bytes;
  for (const float value : values) {
    std::uint32_t word;
    std::memcpy(&word, &value, 4);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return bytes;
}

class ShaderBindingsD3D11Test : public ::testing::Test {
 protected:
  // One device serves the whole suite. The static pointer owns it after release(), so
  // TearDownTestSuite has to delete it.
  static void SetUpTestSuite() { backend_ = CreateNativeD3D11Backend({0, 0}).release(); }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }

  static ID3D11Device* Device() { return NativeD3D11Device(backend_); }
  // The cast holds because SetUpTestSuite creates the back end as a Direct3D 11 one.
  static ID3D11DeviceContext* Context() { return static_cast<D3D11Backend*>(backend_)->context(); }

  // Compiles one entry point of the shared effect and reflects it with the device, so the set has
  // real device buffers and a shader object, unlike the one in CpuSetRefusesDirectBinding.
  static std::unique_ptr<ShaderBindings> Stage(std::uint8_t stage, const char* entry) {
    Effect effect;
    effect.hlsl = kEffect;
    return ReflectNativeShaderBindings(Device(), CompileGuestEffect(Device(), effect, {stage, entry, ""},
                                                                    "bindings.fx", false));
  }

  static NativeRenderBackend* backend_;
};

NativeRenderBackend* ShaderBindingsD3D11Test::backend_ = nullptr;

TEST_F(ShaderBindingsD3D11Test, ReflectsTheCompiledStage) {
  const auto vertex = Stage(0, "VsMain");
  ASSERT_EQ(vertex->ConstantBuffers().size(), 1u);
  EXPECT_EQ(vertex->ConstantBuffers()[0].slot, 1u);
  // g_offset takes bytes 0 to 15. Array elements start on 16-byte boundaries, so those of g_unused
  // lie at 16 and 32 and end at 40, which is rounded up to 48.
  EXPECT_EQ(vertex->ConstantBuffers()[0].image.size(), 48u);
  EXPECT_NE(vertex->ConstantBuffers()[0].device_buffer, nullptr);
  EXPECT_TRUE(vertex->IsConstantUsed("g_offset"));
  EXPECT_EQ(vertex->FindConstant("g_unused"), 32u);
  const auto pixel = Stage(1, "PsMain");
  // These are the register numbers written in the effect, t2 and s1, not positions in a list.
  EXPECT_EQ(pixel->TextureNames().at("g_image"), 2u);
  EXPECT_EQ(pixel->SamplerNames().at("g_image_sampler"), 1u);
  EXPECT_NO_THROW(CheckShaderStageLinkage(vertex->Shader(), pixel->Shader()));
  const auto wants_colour = Stage(1, "PsWantsColour");
  try {
    // VsMain writes a position and TEXCOORD0, while this pixel stage also reads COLOR1. The
    // mismatch must be reported with both entry names and the semantic, before a draw could go
    // wrong without a message.
    CheckShaderStageLinkage(vertex->Shader(), wants_colour->Shader());
    ADD_FAILURE() << "COLOR1 is never written";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "native shader varying mismatch: VsMain -> PsWantsColour at COLOR1");
  }
}

TEST_F(ShaderBindingsD3D11Test, DrawReadsBackTheGuestConstantsAndTexture) {
  const auto vertex = Stage(0, "VsMain");
  const auto pixel = Stage(1, "PsMain");

  NativeBackendTextureDesc image_desc;
  image_desc.width = 1;
  image_desc.height = 1;
  image_desc.format = 28;  // RGBA8
  image_desc.sampled = true;
  const std::array<std::uint8_t, 4> texel = {255, 128, 0, 255};
  std::shared_ptr<NativeBackendTexture> image = backend_->CreateTexture(image_desc, {texel.data(), texel.size()});
  NativeBackendSampler* sampler = backend_->CreateSampler({});
  ASSERT_TRUE(image && sampler);

  NativeBackendTextureDesc target_desc = image_desc;
  // The target copies the image's format and differs in size and use, so the pixels read back are
  // four RGBA bytes each.
  target_desc.width = 8;
  target_desc.height = 8;
  target_desc.render_target = true;
  const auto target = backend_->CreateRenderTarget(target_desc);
  ASSERT_TRUE(target);

  // Shift the triangle half the target to the right: the left half stays clear.
  ASSERT_TRUE(vertex->UploadGuestConstants("g_offset", Registers({1, 0, 0, 0})));
  ASSERT_TRUE(pixel->UploadGuestConstants("g_tint", Registers({1, 1, 0.5f, 1})));
  // The order counts: marks are cleared first, then the texture and sampler are bound, and
  // unmarked bindings are dropped last. IsComplete afterwards shows that the two new bindings
  // survived the drop.
  pixel->ResetTextureMarks();
  ASSERT_TRUE(pixel->BindTexture(pixel->ConstantCursor("g_image"), image));
  ASSERT_TRUE(pixel->FindSampler("g_image_sampler", sampler));
  pixel->DropUnmarkedBindings();
  EXPECT_TRUE(pixel->IsComplete());
  // Slot 2 is the t2 register of g_image.
  EXPECT_NE(pixel->NativeView(2), nullptr);
  EXPECT_TRUE(pixel->HoldsD3D11Resource(NativeD3D11Texture(image.get())));

  ID3D11DeviceContext* context = Context();
  ID3D11RenderTargetView* view = NativeD3D11RenderTargetView(target.get());
  const float clear[4] = {0, 0, 0, 0};
  context->ClearRenderTargetView(view, clear);
  context->OMSetRenderTargets(1, &view, nullptr);
  const D3D11_VIEWPORT viewport = {0, 0, 8, 8, 0, 1};
  context->RSSetViewports(1, &viewport);
  // No input layout or vertex buffer is needed, since VsMain derives its corners from the vertex
  // index. With the offset they are (0, 1), (4, 1) and (0, -3), so the left edge runs down the
  // middle of the target.
  context->IASetInputLayout(nullptr);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // The context is shared by the suite, so blend and rasterizer state are put back to their
  // defaults instead of relying on what an earlier user left.
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
  context->RSSetState(nullptr);
  vertex->BindToContext(context);
  pixel->BindToContext(context);
  // Binding has uploaded the constants, so the buffer no longer counts as changed.
  EXPECT_FALSE(vertex->ConstantBuffers()[0].dirty);
  context->Draw(3, 0);
  // Takes the target off the output stage before it is read back, and keeps it from staying bound
  // on the shared context.
  context->OMSetRenderTargets(0, nullptr, nullptr);

  const std::vector<std::uint8_t> pixels = backend_->ReadRenderTarget(*target);
  ASSERT_EQ(pixels.size(), 8u * 8u * 4u);
  // Rows are tightly packed, as the 256-byte size check confirms. Pixel (6, 4) starts at byte (4 *
  // 8 + 6) * 4 = 152.
  auto at = [&](int x, int y) { return std::array<std::uint8_t, 4>{pixels[(y * 8 + x) * 4], pixels[(y * 8 + x) * 4 + 1], pixels[(y * 8 + x) * 4 + 2], pixels[(y * 8 + x) * 4 + 3]}; };
  EXPECT_EQ(at(1, 4), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  // Column 6 lies right of the edge at column 4. Red is 255 * 1 and green 128 * 1, with a little
  // room for rounding in sampling and output; blue is 0 whatever the tint.
  const auto drawn = at(6, 4);
  EXPECT_EQ(drawn[0], 255);
  EXPECT_NEAR(drawn[1], 128, 2);
  EXPECT_EQ(drawn[2], 0);
}

// A failed map must not drop the change: the buffer stays dirty, the next
// bind uploads it, and the failure is logged once with the entry name.
TEST_F(ShaderBindingsD3D11Test, FailedMapKeepsTheBufferDirtyAndLogsOnce) {
  const auto pixel = Stage(1, "PsMain");
  ASSERT_TRUE(pixel->UploadGuestConstants("g_tint", Registers({0.25f, 0.5f, 0.75f, 1})));
  ShaderBindings::ConstantBuffer& record = pixel->ConstantBufferRecord(0);
  // Holds a second reference to the original buffer. Taking the address of the ComPtr in
  // CreateBuffer below releases what it held, and the buffer is needed again later.
  const Microsoft::WRL::ComPtr<ID3D11Buffer> dynamic = record.device_buffer;

  // A default-usage buffer refuses a write-discard map.
  D3D11_BUFFER_DESC desc{};
  // One float4, the size of the Tint buffer.
  desc.ByteWidth = 16;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  ASSERT_TRUE(SUCCEEDED(Device()->CreateBuffer(&desc, nullptr, &record.device_buffer)));
  test::LogCapture log;
  // Bound twice on purpose: both attempts fail, and the second would repeat the message if it were
  // not held back.
  pixel->BindConstantBuffersToContext(Context());
  pixel->BindConstantBuffersToContext(Context());
  EXPECT_TRUE(record.dirty);
  const std::string text = log.Text();
  const std::string line = "cannot map constant buffer at slot 0 of PsMain";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  // The second search starts one character after the first hit, so it finds a repeated line but
  // not the same one.
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "logged once";

  // With the mappable buffer back, the next bind must upload the values kept on the CPU side;
  // nothing uploads the guest constants again.
  record.device_buffer = dynamic;
  pixel->BindConstantBuffersToContext(Context());
  EXPECT_FALSE(record.dirty);
  // The device buffer now holds the guest colour.
  D3D11_BUFFER_DESC staging_desc{};
  staging_desc.ByteWidth = 16;
  // The dynamic buffer cannot be mapped for reading, so its content goes through a staging copy of
  // the same size.
  staging_desc.Usage = D3D11_USAGE_STAGING;
  staging_desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  Microsoft::WRL::ComPtr<ID3D11Buffer> staging;
  ASSERT_TRUE(SUCCEEDED(Device()->CreateBuffer(&staging_desc, nullptr, &staging)));
  Context()->CopyResource(staging.Get(), dynamic.Get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Map without the do-not-wait flag blocks until the copy has finished, so the values are
  // complete when read.
  ASSERT_TRUE(SUCCEEDED(Context()->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped)));
  float values[4];
  std::memcpy(values, mapped.pData, sizeof(values));
  Context()->Unmap(staging.Get(), 0);
  // The values read as ordinary host floats, so the guest byte order was swapped on the way to the
  // device.
  EXPECT_EQ(values[0], 0.25f);
  EXPECT_EQ(values[2], 0.75f);
}

TEST_F(ShaderBindingsD3D11Test, CpuSetRefusesDirectBinding) {
  Effect effect;
  effect.hlsl = kEffect;
  // With a null device the effect still compiles and reflects, but the set has neither device
  // buffers nor a shader object, so a direct bind must throw rather than draw with nothing bound.
  ShaderBindings cpu(nullptr, CompileGuestEffect(nullptr, effect, {1, "PsMain", ""}, "bindings.fx", false));
  EXPECT_EQ(cpu.ConstantBuffers()[0].device_buffer, nullptr);
  try {
    cpu.BindToContext(Context());
    ADD_FAILURE() << "a CPU set has no shader object";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "CPU shader bindings require a backend recorder");
  }
}

}  // namespace
}  // namespace qel::native
