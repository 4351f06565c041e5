#pragma once

// Models drawn in one colour that their objects may set: a box model whose
// material names one pass record on a shader pair of its own, whose vertex
// shader places the box as the static one does and hands its pixel shader
// the vertex constant "g_vObjectColor", grey in the pass record; and a
// four-legged tank's bit (clAlien4LegTank01_Bit, a class whose row reads a
// named constant: the pool pointer at +0x510, its 16-byte value at +0x4F0)
// carrying an orange "g_vObjectColor". The bit stands on the render list
// before the person (guest_records_people_entry.h), which draws the same
// model and so does the weapon it carries: the models pass carries the
// bit's colour into its own draws, and the person and its weapon, which set
// none, inherit it from the bit. Big-endian, written through GuestPoker.
//
// The bit reads only its header words, its bounds (+288 to +355), its pose
// vector (+0x440), LOD words (+0x468, +0x470), model (+0x490) and the named
// constant; its pose, the constant's pool and the shader pair's handles and
// set lie in its unread words.

#include <array>
#include <cstdint>

#include "guest_records_between_frames.h"
#include "guest_records_render_registry.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoTintCarrier = 0x82083480;
inline constexpr std::uint32_t kDemoTintCarrierClass = 0x82005EF8;  // clAlien4LegTank01_Bit
inline constexpr std::uint32_t kDemoTintCarrierSize = 0x520;
inline constexpr std::uint32_t kTintCarrierModelOffset = 0x490;
inline constexpr std::uint32_t kTintCarrierPoseOffset = 0x440;
inline constexpr std::uint32_t kTintCarrierPoolOffset = 0x510;
inline constexpr std::uint32_t kTintCarrierValueOffset = 0x4F0;
inline constexpr std::uint32_t kDemoTintCarrierPose = kDemoTintCarrier + 0x60;
// The constant's pool: its key inline 24 bytes before it (length at -8,
// capacity at -4), in use while its word at +8 is set.
inline constexpr std::uint32_t kDemoTintCarrierPool = kDemoTintCarrier + 0xC0;
inline constexpr std::uint32_t kDemoTintVertexShader = kDemoTintCarrier + 0x180;
inline constexpr std::uint32_t kDemoTintShaderStride = 0x80;
inline constexpr std::uint32_t kDemoTintPixelShader = kDemoTintVertexShader + kDemoTintShaderStride;
inline constexpr std::uint32_t kDemoTintShaderSet = kDemoTintPixelShader + kDemoTintShaderStride;
inline constexpr std::uint32_t kDemoTintShaderSetSize = 0x1C0;
static_assert(kDemoTintShaderSet + kDemoTintShaderSetSize <= kDemoTintCarrier + kTintCarrierPoseOffset);

inline constexpr std::uint32_t kDemoTintModelStorage = kDemoTintCarrier + kDemoTintCarrierSize;
inline constexpr std::uint32_t kDemoTintModelStorageSize = 0x2D0;
// The handles' defaults anchors (+0x368) fall on words left zero: the bit's
// unread +0x4E8 and the model's +0x48 (in its model node, which uses only
// +44 and +52).
static_assert(kDemoTintVertexShader + 0x368 == kDemoTintCarrier + 0x4E8);
static_assert(kDemoTintPixelShader + 0x368 == kDemoTintModelStorage + 0x48);
inline constexpr std::uint32_t kDemoTintPass = kDemoTintModelStorage + kDemoTintModelStorageSize;
inline constexpr std::uint32_t kDemoTintPassChain = kDemoTintPass + kModelPassSize;   // {vertex object, pixel object}
inline constexpr std::uint32_t kDemoTintPassVertexObject = kDemoTintPassChain + 0x10;  // {vertex shader, pixel object}
inline constexpr std::uint32_t kDemoTintPassPixelObject = kDemoTintPassChain + 0x20;   // {-, pixel shader}
inline constexpr std::uint32_t kDemoTintPassGlobals = kDemoTintPassChain + 0x30;       // three of 16 bytes
inline constexpr std::uint32_t kDemoTintPassVectors = kDemoTintPassGlobals + 0x30;     // three of 16 bytes
inline constexpr std::uint32_t kDemoTintPassNames = kDemoTintPassVectors + 0x30;       // three of 32 bytes
inline constexpr std::uint32_t kDemoTintPassWorld = kDemoTintPassNames + 0x60;         // 64 bytes
inline constexpr std::uint32_t kDemoTintPassColour = kDemoTintPassWorld + 64;          // 16 bytes
inline constexpr std::uint32_t kDemoTintShaderOwner = kDemoTintPassColour + 16;        // 0x20 + 72
inline constexpr std::uint32_t kDemoTintRecordsEnd = kDemoTintShaderOwner + 0x20 + 2 * 72;
static_assert(kDemoTintRecordsEnd <= 0x82084000);
inline constexpr std::uint32_t kDemoTintPassGlobalsOffset = 24;  // {table, -, count}
inline constexpr std::uint32_t kDemoTintPassChainOffset = 108;

inline constexpr const char kDemoTintConstantName[] = "g_vObjectColor";
// Grey as the pass record has it; orange as the bit sets it.
inline constexpr std::array<float, 4> kDemoTintPassDefault = {0.5019608f, 0.5019608f, 0.5019608f, 1.0f};
inline constexpr std::array<float, 4> kDemoTintCarrierColour = {0.9411765f, 0.5647059f, 0.1254902f, 1.0f};

// The pair: the box placed by its world and the camera's view-projection,
// its colour the vertex constant. The vertex entry returns a structure, so
// its reversed-depth variant can be made; the names are short, so that the
// set fits the bit's unread words.
inline constexpr const char kDemoTintShaderSource[] = R"hlsl(cbuffer T : register(b0)
{
  float4x4 g_mWorld;
  float4x4 g_mViewProjection;
  float4 g_vObjectColor;
};
struct V
{
  float4 p : SV_POSITION;
  float4 c : COLOR0;
};
V TintVS(float3 p : POSITION)
{
  V v;
  v.p = mul(mul(float4(p, 1.0), g_mWorld), g_mViewProjection);
  v.c = g_vObjectColor;
  return v;
}
float4 TintPS(V v) : SV_TARGET
{
  return v.c;
}
)hlsl";

// The box model of the tinted draws; its material names no pass record
// until the tint pass stands (DemoTintPassReady).
inline void WriteDemoTintModel(const GuestPoker& poker) {
  const RenderModelImage image = WriteRenderModel(poker, kDemoTintCarrier + kTintCarrierModelOffset,
                                                  kDemoTintModelStorage, 1, 1);
  poker.U32(image.material + 16, 0);
  poker.U32(image.material + 24, 0);
}

// The pass record on the tint pair: vertex globals the world (the draw's
// own, written per draw), the camera's view-projection and the colour at
// registers 0, 4 and 8 (the material binding hands a vertex constant to
// both stages).
inline void WriteDemoTintPass(const GuestPoker& poker) {
  poker.Zero(kDemoTintPass, kDemoTintShaderOwner - kDemoTintPass);
  poker.U32(kDemoTintPassChain, kDemoTintPassVertexObject);
  poker.U32(kDemoTintPassChain + 4, kDemoTintPassPixelObject);
  poker.U32(kDemoTintPassVertexObject, kDemoTintVertexShader);
  poker.U32(kDemoTintPassVertexObject + 4, kDemoTintPassPixelObject);
  poker.U32(kDemoTintPassPixelObject + 4, kDemoTintPixelShader);
  poker.Matrix(kDemoTintPassWorld, kIdentityMatrix);
  for (std::uint32_t i = 0; i < 4; ++i) poker.F32(kDemoTintPassColour + 4 * i, kDemoTintPassDefault[i]);
  const char* const names[3] = {"g_mWorld", "g_mViewProjection", kDemoTintConstantName};
  const std::uint32_t values[3] = {kDemoTintPassWorld, kDemoCameraViewsAddress + kCameraViewMatricesOffset + 128,
                                   kDemoTintPassColour};
  const std::uint32_t registers[3] = {4, 4, 1};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t name = kDemoTintPassNames + 32 * i;
    for (std::uint32_t c = 0; names[i][c] != 0; ++c) poker.U8(name + c, static_cast<std::uint8_t>(names[i][c]));
    const std::uint32_t vector = kDemoTintPassVectors + 16 * i;
    poker.U32(vector, values[i]);
    poker.U32(vector + 8, registers[i]);
    const std::uint32_t entry = kDemoTintPassGlobals + 16 * i;
    poker.U32(entry, vector);
    poker.U32(entry + 4, name);
    poker.U32(entry + 8, registers[i]);
    poker.U32(entry + 12, 4 * i);
  }
  poker.U32(kDemoTintPass + kDemoTintPassGlobalsOffset, kDemoTintPassGlobals);
  poker.U32(kDemoTintPass + kDemoTintPassGlobalsOffset + 8, 3);
  poker.U32(kDemoTintPass + kDemoTintPassChainOffset, kDemoTintPassChain);
}

inline bool DemoTintPassReady(const GuestPoker& poker) {
  return poker.Word(kDemoTintPass + kDemoTintPassChainOffset) == kDemoTintPassChain;
}

// The tinted model's material names the tint pass once it stands.
inline void UseDemoTintPass(const GuestPoker& poker) {
  const bool ready = DemoTintPassReady(poker);
  poker.U32(kDemoTintModelStorage + 0xA0 + 16, ready ? kDemoTintPass : 0);
  poker.U32(kDemoTintModelStorage + 0xA0 + 24, ready ? 1 : 0);
}

// `instance` draws the tinted model.
inline void WriteDemoTintInstance(const GuestPoker& poker, std::uint32_t instance) {
  poker.U32(instance, kDemoTintModelStorage);
  poker.U32(instance + 4, kDemoTintModelStorage + 0x20);
  poker.U32(instance + 8, 0);
  poker.U32(instance + 12, 0);
}

// Where the bit stands: a box of 0.3 at 8 along z, low just right of the
// middle (about x 716-743, y 574-606 of 1280x720), between the dummy's
// parts and the person.
inline std::array<float, 16> DemoTintCarrierPose() {
  std::array<float, 16> pose = kIdentityMatrix;
  pose[0] = pose[5] = pose[10] = 0.3f;
  pose[12] = 1.15f;
  pose[13] = -2.95f;
  pose[14] = 8.0f;
  return pose;
}

// The bit with its constant (its list node is the caller's), and the model.
inline void WriteDemoTintCarrier(const GuestPoker& poker, std::uint32_t scene) {
  poker.Zero(kDemoTintCarrier, kDemoTintCarrierSize);
  poker.Zero(kDemoTintPass, kDemoTintRecordsEnd - kDemoTintPass);
  WriteDemoTintModel(poker);
  WriteRenderObject(poker, kDemoTintCarrier, kDemoTintCarrierClass, scene, 0x3F800000);
  WritePoseVector(poker, kDemoTintCarrier + kTintCarrierPoseOffset, kDemoTintCarrierPose, 1);
  poker.Matrix(kDemoTintCarrierPose, DemoTintCarrierPose());
  const std::uint32_t length = sizeof(kDemoTintConstantName) - 1;
  for (std::uint32_t c = 0; c < length; ++c)
    poker.U8(kDemoTintCarrierPool - 24 + c, static_cast<std::uint8_t>(kDemoTintConstantName[c]));
  poker.U32(kDemoTintCarrierPool - 8, length);
  poker.U32(kDemoTintCarrierPool - 4, 15);
  poker.U32(kDemoTintCarrierPool + 8, 1);
  poker.U32(kDemoTintCarrier + kTintCarrierPoolOffset, kDemoTintCarrierPool);
  for (std::uint32_t i = 0; i < 4; ++i)
    poker.F32(kDemoTintCarrier + kTintCarrierValueOffset + 4 * i, kDemoTintCarrierColour[i]);
}

}  // namespace qel::demo
