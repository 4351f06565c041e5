/*
 * Holds three HLSL sources as text, for fonts, movies and XUI drawing, and wraps each in an Effect
 * that lists its entry points. Each source has one vertex entry; the movie and XUI sources offer
 * several pixel entries that share it through a common vertex struct. Nothing is compiled here: a
 * caller gets the text with, for each entry, a stage number, a function name and a profile.
 */
#include "native_graphics/shaders/native_ui_shader_sources.h"

namespace qel::native {
namespace {

// The sources stay within what Wine's HLSL compiler accepts (no ternary
// operator, no user functions), so the shared parts are written out in each
// entry; they are plain HLSL for the system compiler too.
constexpr const char kFontSource[] = R"hlsl(
cbuffer FontVertexData
{
    float4 VertexColor;
    float2 TexScale;
    float2 Offset;
    float2 Scale;
};

cbuffer FontPixelData
{
    float4 ChannelSelector;
    float4 Mask;
};

Texture2D<float4> FontTexture;
SamplerState FontSampler;

struct FontInput
{
    float2 position : POSITION0;
    float2 uv : TEXCOORD0;
};

struct FontVertex
{
    float4 position : SV_POSITION;
    float4 diffuse : COLOR0;
    float2 uv : TEXCOORD0;
};

FontVertex FontVertexShader(FontInput input)
{
    FontVertex output;
    output.position = float4(input.position * Scale + Offset, 0.0, 1.0);
    output.diffuse = VertexColor;
    output.uv = input.uv * TexScale;
    return output;
}

float4 FontPixelShader(FontVertex input) : SV_TARGET
{
    float4 texel = FontTexture.Sample(FontSampler, input.uv);
    float value = dot(texel, ChannelSelector);
    // Above one half the glyph is opaque and the excess is its brightness.
    float above = (float)(value > 0.5);
    float rgb = above * (2.0 * value - 1.0);
    float alpha = 2.0 * value + above * (2.0 - 2.0 * value);
    float4 color = float4(rgb, rgb, rgb, alpha);
    return lerp(color, texel, Mask) * input.diffuse;
}
)hlsl";

constexpr const char kMovieSource[] = R"hlsl(
cbuffer MovieVertexData
{
    float4 TransformRows[4];
    float4 ProjectionRows[4];
    float4 Params;
    float4 ShadowOffset;
};

cbuffer MoviePixelData
{
    float4 ColorFactor;
};

Texture2D<float> YPlane;
Texture2D<float> UPlane;
Texture2D<float> VPlane;
SamplerState YSampler;
SamplerState USampler;
SamplerState VSampler;

struct MovieInput
{
    float2 position : POSITION0;
    float2 uv : TEXCOORD0;
};

struct MovieVertex
{
    float4 position : SV_POSITION;
    float2 uv : TEXCOORD0;
    float2 shadow_uv : TEXCOORD1;
};

MovieVertex VS_Movie(MovieInput input)
{
    MovieVertex output;
    float3 p = float3(input.position, 1.0);
    float3 transformed = float3(dot(TransformRows[0].xyw, p), dot(TransformRows[1].xyw, p),
                                dot(TransformRows[3].xyw, p));
    // Params.x adds that multiple of the projected depth.
    output.position = float4(dot(transformed, ProjectionRows[0].xyw), dot(transformed, ProjectionRows[1].xyw),
                             dot(transformed, ProjectionRows[2].xyw), dot(transformed, ProjectionRows[3].xyw)) +
                      Params.x * float4(ProjectionRows[0].z, ProjectionRows[1].z, ProjectionRows[2].z,
                                        ProjectionRows[3].z);
    output.uv = input.uv;
    output.shadow_uv = input.uv - ShadowOffset.xy;
    return output;
}

// Limited-range BT.709. Each coefficient is the shortest decimal that reads
// back as the title's bit pattern (luminance 0x3F950A7F; 0x3FE575A2,
// 0xBF0872F2, 0xBE5A5B23, 0x400731DB): Wine's compiler has no asfloat.
float4 PS_Movie(MovieVertex input) : SV_TARGET
{
    float y = YPlane.Sample(YSampler, input.uv) - 0.0625;
    float u = UPlane.Sample(USampler, input.uv) - 0.5;
    float v = VPlane.Sample(VSampler, input.uv) - 0.5;
    float luminance = y * 1.16438282;
    float red = v * 1.79265237 + luminance;
    float green = v * -0.533003926 + u * -0.213238284 + luminance;
    float blue = u * 2.11241794 + luminance;
    return float4(float3(red, green, blue) * ColorFactor.rgb, ColorFactor.a);
}

// Limited-range BT.601: 0x3FCC4AA0, 0xBF503A5E, 0xBEC960C5, 0x40010A0C.
float4 PS_MovieSD(MovieVertex input) : SV_TARGET
{
    float y = YPlane.Sample(YSampler, input.uv) - 0.0625;
    float u = UPlane.Sample(USampler, input.uv) - 0.5;
    float v = VPlane.Sample(VSampler, input.uv) - 0.5;
    float luminance = y * 1.16438282;
    float red = v * 1.59602737 + luminance;
    float green = v * -0.813390613 + u * -0.393316418 + luminance;
    float blue = u * 2.01623821 + luminance;
    return float4(float3(red, green, blue) * ColorFactor.rgb, ColorFactor.a);
}
)hlsl";

// The guest's vertex constants c0 to c11 and c255, and pixel constants c0
// and c1, in declaration order.
constexpr const char kXuiSource[] = R"hlsl(
cbuffer XuiVertexData
{
    float4 TransformRows[4];
    float4 ProjectionRows[4];
    float4 Params;
    float4 TextureOffset;
    float4 TextureRows[2];
    float4 ArithmeticBias;
};

cbuffer XuiPixelData
{
    float4 BrushColor;
    float4 ColorFactor;
};

Texture2D<float4> BrushTexture;
SamplerState BrushSampler;

struct XuiInput
{
    float2 position : POSITION0;
};

struct XuiVertex
{
    float4 position : SV_POSITION;
    float2 uv : TEXCOORD0;
};

XuiVertex VS_XuiTexture(XuiInput input)
{
    XuiVertex output;
    float3 p = float3(input.position, 1.0);
    float3 transformed = float3(dot(TransformRows[0].xyw, p) + ArithmeticBias.x,
                                dot(TransformRows[1].xyw, p) + ArithmeticBias.x, dot(TransformRows[3].xyw, p));
    output.position = float4(dot(transformed, ProjectionRows[0].xyw), dot(transformed, ProjectionRows[1].xyw),
                             dot(transformed, ProjectionRows[2].xyw), dot(transformed, ProjectionRows[3].xyw)) +
                      Params.x * float4(ProjectionRows[0].z, ProjectionRows[1].z, ProjectionRows[2].z,
                                        ProjectionRows[3].z);
    output.uv = float2(dot(TextureRows[0].xyw, p), dot(TextureRows[1].xyw, p)) + TextureOffset.xy;
    return output;
}

float4 PS_XuiTexture(XuiVertex input) : SV_TARGET
{
    return BrushTexture.Sample(BrushSampler, input.uv) * ColorFactor;
}

float4 PS_XuiSolid(XuiVertex input) : SV_TARGET
{
    return BrushColor * ColorFactor;
}

float4 PS_XuiAlphaMask(XuiVertex input) : SV_TARGET
{
    return float4(ColorFactor.rgb, BrushTexture.Sample(BrushSampler, input.uv).a * ColorFactor.a);
}
)hlsl";

// Entry names are plain strings that must equal function names in the source text. Renaming a
// function in only one of the two places still builds as C++ and fails only when the shader is
// compiled.
Effect Make(const char* source, std::vector<GuestShaderEntry> entries) {
  Effect effect;
  effect.hlsl = source;
  effect.entries = std::move(entries);
  return effect;
}

}  // namespace

// The vertex entry scales and shifts the position directly into clip space, with z 0 and w 1. In
// the pixel entry ChannelSelector reduces the texel to one value: 0.25 gives black with alpha 0.5,
// while 0.75 gives a brightness of 2 * 0.75 - 1 = 0.5. Mask then chooses per component, 0 for that
// computed colour and 1 for the raw texel, before the vertex colour is multiplied in.
Effect FontShaderSource() {
  return Make(kFontSource, {{0, "FontVertexShader", "vs_5_0"}, {1, "FontPixelShader", "ps_5_0"}});
}

// The first number of each entry is the stage, 0 for vertex and 1 for pixel, and must agree with
// the vs or ps profile beside it.
Effect MovieShaderSource() {
  return Make(kMovieSource, {{0, "VS_Movie", "vs_5_0"}, {1, "PS_Movie", "ps_5_0"}, {1, "PS_MovieSD", "ps_5_0"}});
}

// The vertex entry works like the movie one but adds ArithmeticBias.x to x and y before
// projecting. The input has no texture coordinates: they come from the position through
// TextureRows, plus TextureOffset. PS_XuiSolid samples no texture. PS_XuiAlphaMask takes its
// colour from ColorFactor and only alpha from the texture, so a texel alpha of 0.5 with a factor
// alpha of 0.8 gives 0.4.
Effect XuiShaderSource() {
  return Make(kXuiSource, {{0, "VS_XuiTexture", "vs_5_0"},
                           {1, "PS_XuiTexture", "ps_5_0"},
                           {1, "PS_XuiSolid", "ps_5_0"},
                           {1, "PS_XuiAlphaMask", "ps_5_0"}});
}

}  // namespace qel::native
