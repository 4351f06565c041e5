// Writes the demo title's Shader folder: two effect containers (the second
// compressed), a compressed Common.fx both include, a DDS image, and the
// sources of the utility and particle effects the guest creates at start.
//
// Wine's compiler is the only one on the build machines, so the effects
// stay within what it compiles: pixel entries only (the reversed-depth
// variant of a vertex entry calls the entry, and Wine cannot call a user
// function), and the authored DXT5 reconstruction sits behind a macro the
// effects leave undefined (its fixed form has a ternary, which Wine refuses).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "guest_records_utility_effects.h"
#include "shader_asset_writer.h"

namespace {

constexpr const char kCommon[] = R"hlsl(// Shared by the demo's effects.
cbuffer CommonConstants
{
    float4 CommonTint;
};

#ifdef DEMO_DXT5_NORMAL_MAPS
float3 tex2D_DXT5N_xGxR(Texture2D<float4> map, SamplerState map_sampler, float2 uv)
{
    float3 N;
    N.xy = map.Sample(map_sampler, uv).ag * 2 - 1;
    N.z = sqrt(1 - dot(N.xy, N.xy));
    return N;
}
#endif
)hlsl";

constexpr const char kCorner[] = R"hlsl(#include "../Common.fx"

Texture2D<float4> CornerImage;
SamplerState CornerSampler;

float4 CornerPS(float4 position : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    return CornerImage.Sample(CornerSampler, uv) * CommonTint;
}

float4 CornerFramePS(float4 position : SV_POSITION) : SV_TARGET
{
    return CommonTint;
}
)hlsl";

constexpr const char kFade[] = R"hlsl(#include "../Common.fx"

cbuffer FadeConstants
{
    float4 FadeAmount;
};

float4 FadePS(float4 position : SV_POSITION) : SV_TARGET
{
    return float4(CommonTint.rgb, CommonTint.a * FadeAmount.x);
}
)hlsl";

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// An 8x8 RGBA image with its mip chain: a checker of the demo's two colours.
std::vector<std::uint8_t> CornerImage() {
  std::vector<std::uint8_t> out(128, 0);
  qel::test::PutWord(out, 0, 0x20534444);  // "DDS "
  qel::test::PutWord(out, 4, 124);
  qel::test::PutWord(out, 8, 0x2100F);  // caps, height, width, pitch, pixel format, mip count
  qel::test::PutWord(out, 12, 8);
  qel::test::PutWord(out, 16, 8);
  qel::test::PutWord(out, 20, 32);
  qel::test::PutWord(out, 28, 4);
  qel::test::PutWord(out, 76, 32);
  qel::test::PutWord(out, 80, 0x41);  // RGB with alpha
  qel::test::PutWord(out, 88, 32);
  qel::test::PutWord(out, 92, 0x00FF0000);
  qel::test::PutWord(out, 96, 0x0000FF00);
  qel::test::PutWord(out, 100, 0x000000FF);
  qel::test::PutWord(out, 104, 0xFF000000);
  qel::test::PutWord(out, 108, 0x401008);  // complex, texture, mipmap
  for (std::uint32_t size = 8; size >= 1; size /= 2) {
    for (std::uint32_t y = 0; y < size; ++y) {
      for (std::uint32_t x = 0; x < size; ++x) {
        const bool light = ((x + y) & 1) == 0;
        const std::uint32_t bgra = light ? 0xFFF0C040 : 0xFF204080;
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(bgra >> (8 * b)));
      }
    }
  }
  return out;
}

bool Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <Shader folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);

  qel::native::Effect corner;
  corner.hlsl = kCorner;
  corner.entries = {{1, "CornerPS", "ps_3_0"}, {1, "CornerFramePS", "ps_3_0"}};
  qel::native::Effect fade;
  fade.hlsl = kFade;
  fade.entries = {{1, "FadePS", "ps_3_0"}};

  const bool written = Write(folder / "corner.dxsl", qel::test::BuildDxsl(corner)) &&
                       Write(folder / "fade.dxsl", qel::test::CompressSgsl(qel::test::BuildDxsl(fade))) &&
                       Write(folder / "Common.fx", qel::test::CompressSgsl(Bytes(kCommon))) &&
                       Write(folder / "corner.dds", CornerImage()) &&
                       Write(folder / "utility.fx", Bytes(std::string(qel::demo::kDemoUtilityEffectSource))) &&
                       Write(folder / "particle.fx", Bytes(std::string(qel::demo::kDemoParticleEffectSource)));
  if (!written) {
    std::fprintf(stderr, "cannot write the demo's shaders into %s\n", folder.string().c_str());
    return 1;
  }
  return 0;
}
