/*
 * Holds the HLSL of the motion passes as strings, each built on the first call and returned by
 * reference from then on. The camera and velocity pixel shaders both write previous minus current
 * position in viewport fractions, so their results can share one target. The velocity vertex
 * shader is the one text that is edited before use: its bone lines are expanded by
 * WithBoneSelectors. The constant buffers here must match the blocks that the recording code
 * fills.
 */
#include "native_graphics/post/native_motion_vector_pass.h"

// Written for the older compiler under Wine too: no ternary, no transpose,
// no sqrt, no function of the effect, and one return at the end (a return
// inside a branch is passed over there).

namespace qel::native {

const std::string& NativeMotionTriangleShaderSource() {
  static const std::string source =
      "float4 VS(float2 position : POSITION) : SV_POSITION { return float4(position,0,1); }";
  return source;
}

const std::string& NativeMotionCameraShaderSource() {
  // Stored depth is reversed, hence 1 - d for clip z, and d = 0 means nothing was drawn there, so
  // the sky matrix applies. g_viewport.zw holds the reciprocal of the size. Clip x of 0 maps to
  // 0.5 across the viewport; y is flipped because texture rows run downwards. Where previous.w is
  // too small, previous takes the current point and the motion comes out as 0.
  static const std::string source = R"(cbuffer Camera : register(b0) {
  row_major float4x4 g_geometry;
  row_major float4x4 g_sky;
  float4 g_viewport;
};
Texture2D<float> g_depth : register(t0);
float2 PS(float4 pixel : SV_POSITION) : SV_TARGET {
  float d = g_depth.Load(int3(int2(pixel.xy), 0));
  float2 uv = (pixel.xy - g_viewport.xy) * g_viewport.zw;
  float4 current = float4(2 * uv.x - 1, 1 - 2 * uv.y, 1 - d, 1);
  float4 previous = mul(current, g_sky);
  if (d > 0) previous = mul(current, g_geometry);
  // No previous position: the pixel stays where it is.
  if (previous.w <= 1e-6) previous = current;
  return previous.xy/previous.w*float2(0.5,-0.5)+0.5-uv;
}
)";
  return source;
}

namespace {

// The compiler under Wine reads constant arrays at constant offsets only
// and calls no function of the source: each "BONES index weight" line
// becomes one comparison per bone with constant offsets.
std::string WithBoneSelectors(std::string source) {
  // The trailing space matters: the shader's BONE( macro must not match.
  const std::string marker = "BONES ";
  for (std::size_t at = source.find(marker); at != std::string::npos; at = source.find(marker, at)) {
    // The line has to end in a newline, since its position bounds both the text read and the text
    // replaced.
    const std::size_t end = source.find('\n', at);
    const std::string line = source.substr(at + marker.size(), end - at - marker.size());
    const std::size_t space = line.find(' ');
    const std::string index = line.substr(0, space);
    const std::string weight = line.substr(space + 1);
    std::string out;
    for (std::uint32_t bone = 0; bone < kNativeMotionPaletteMatrices; ++bone) {
      const std::string b = std::to_string(bone);
      // For "BONES i0 w.x" and bone 5 this writes: if (i0 == 5), add BONE(g_palette, 5) * w.x to
      // current and the same from g_previous_palette to previous. An index beyond the palette
      // matches no line and adds nothing.
      out += "  if (" + index + " == " + b + ") { current += BONE(g_palette, " + b + ") * " + weight +
             "; previous += BONE(g_previous_palette, " + b + ") * " + weight + "; }\n";
    }
    source.replace(at, end + 1 - at, out);
    // The search goes on behind the inserted lines.
    at += out.size();
  }
  return source;
}

}  // namespace

const std::string& NativeMotionVelocityVertexShaderSource() {
  // The depth written is (w - z) * g_params.x, the reversed depth that the pass tests against. The
  // previous position leaves as x, y and w, so w arrives in before.z and the division happens per
  // pixel, after interpolation. Weights are used as they come, without normalising; the unweighted
  // variant follows its first bone alone.
  static const std::string source = WithBoneSelectors(R"(cbuffer Motion : register(b0) {
  row_major float4x4 g_vp;
  row_major float4x4 g_previous_vp;
  row_major float4x4 g_world;
  row_major float4x4 g_previous_world;
  float4 g_params;
};
#ifdef SKINNED
// 68 float4x3 bones each, as their three columns of four floats.
cbuffer Palette : register(b1) {
  float4 g_palette[204];
  float4 g_previous_palette[204];
};
#define BONE(palette, i) float3(dot(p, palette[3 * (i)]), dot(p, palette[3 * (i) + 1]), dot(p, palette[3 * (i) + 2]))
#endif
struct VSInput {
  float4 position : POSITION;
#ifdef SKINNED
  INDEX_TYPE indices : BLENDINDICES;
#ifdef WEIGHTED
  float4 weights : BLENDWEIGHT;
#endif
#endif
#ifdef INSTANCED
  float4 m0 : QELMOTION0;
  float4 m1 : QELMOTION1;
  float4 m2 : QELMOTION2;
  float4 m3 : QELMOTION3;
  float4 m4 : QELMOTION4;
  float4 m5 : QELMOTION5;
  float4 m6 : QELMOTION6;
  float4 m7 : QELMOTION7;
#endif
};
struct VSOutput {
  float4 position : SV_POSITION;
  float3 before : TEXCOORD0;
};
VSOutput VS(VSInput input) {
  float4 p = float4(input.position.xyz, 1);
  float3 current;
  float3 previous;
#ifdef SKINNED
  int4 index = int4(input.indices);
  int i0 = index.x;
#ifdef WEIGHTED
  int i1 = index.y;
  int i2 = index.z;
  int i3 = index.w;
  float4 w = input.weights;
  current = float3(0, 0, 0);
  previous = float3(0, 0, 0);
BONES i0 w.x
BONES i1 w.y
BONES i2 w.z
BONES i3 w.w
#else
  current = float3(0, 0, 0);
  previous = float3(0, 0, 0);
BONES i0 1
#endif
#elif defined(INSTANCED)
  current = mul(p, float4x4(input.m0, input.m1, input.m2, input.m3)).xyz;
  previous = mul(p, float4x4(input.m4, input.m5, input.m6, input.m7)).xyz;
#else
  current = mul(p, g_world).xyz;
  previous = mul(p, g_previous_world).xyz;
#endif
  float4 clip = mul(float4(current, 1), g_vp);
  float4 before = mul(float4(previous, 1), g_previous_vp);
  VSOutput output;
  output.position = float4(clip.x,clip.y,(clip.w-clip.z)*g_params.x,clip.w);
  output.before = before.xyw;
  return output;
}
)");
  return source;
}

const std::string& NativeMotionVelocityPixelShaderSource() {
  // A previous w near 0 or negative has no usable position on screen. The pixel's own position
  // stands in: at uv.x = 0.25 that is -0.5, which maps back to 0.25 and gives no motion.
  static const std::string source = R"(cbuffer Velocity : register(b0) {
  float4 g_viewport;
};
float2 PS(float4 pixel : SV_POSITION, float3 before : TEXCOORD0) : SV_TARGET {
  float2 uv = (pixel.xy - g_viewport.xy) * g_viewport.zw;
  if (before.z <= 1e-6) before = float3(2 * uv.x - 1, 1 - 2 * uv.y, 1);
  return before.xy/before.z*float2(0.5,-0.5)+0.5-uv;
}
)";
  return source;
}

const std::string& NativeMotionDebugShaderSource() {
  // g_scale.xy takes output pixels to motion texels and zw is the render size. Mode 1 shows the
  // motion itself, where 4 pixels to the right give 0.5 + 4 / 16 = 0.75 in red. Higher modes paint
  // green where the previous position lies on screen and red elsewhere; a reset, flagged in
  // g_mode.y, turns the view red.
  static const std::string source = R"(cbuffer Debug : register(b0) {
  float4 g_scale;
  float4 g_mode;
};
Texture2D<float2> g_motion : register(t0);
float4 PS(float4 pixel : SV_POSITION) : SV_TARGET {
  int2 texel = int2(pixel.xy * g_scale.xy);
  float2 motion = g_motion.Load(int3(texel, 0));
  float2 previous = (float2(texel) + 0.5) / g_scale.zw + motion;
  float4 colour = float4(0.7, 0, 0, 1);
  if (g_mode.y < 0.5) {
    if (previous.x >= 0 && previous.x <= 1 && previous.y >= 0 && previous.y <= 1) colour = float4(0, 0.6, 0, 1);
  }
  if (g_mode.x < 1.5) colour = float4(saturate(0.5 + motion * g_scale.zw / 16), 0.5, 1);
  return colour;
}
)";
  return source;
}

}  // namespace qel::native
