#pragma once

// The demo title's post chain as its finish stage issues it: the 2D object
// its quads are drawn with (named by the word at 0x8257C034 while the
// finish stage runs) and the count of the effect parameters its setters
// took.

#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kDemoPost2DObjectAddress = 0x82084400;
inline constexpr std::uint32_t kDemoPost2DVertexRecord = 0x82084440;
inline constexpr std::uint32_t kDemoPost2DDeclaration = 0x82084480;
// The quads' vertex elements (float2 position, float2 texture coordinate)
// and the word that keeps their declaration once made.
inline constexpr std::uint32_t kDemoPost2DElementsAddress = 0x82084490;
inline constexpr std::uint32_t kPost2DMadeDeclarationOffset = 0x24;
inline constexpr std::uint32_t kDemoPostSetterCountsAddress = 0x820844C0;
// Nonzero when the post's techniques name the effect's shaders: the
// finish stage draws its chain only then.
inline constexpr std::uint32_t kDemoPostChainEnabledAddress = 0x820844D0;
inline constexpr std::uint32_t kDemoPostChainRangeEnd = 0x82084540;
inline constexpr std::uint32_t kGuestPost2DObjectWord = 0x8257C034;
// A begun target's viewport (its whole surface, depth 0 to 1) and the
// device's viewport it replaced, put back at the target's end; the finish
// stage's own full-screen viewport for the bloom and the one it replaced.
inline constexpr std::uint32_t kDemoTargetViewportAddress = 0x82097300;
inline constexpr std::uint32_t kDemoTargetSavedViewportAddress = 0x82097320;
inline constexpr std::uint32_t kDemoTargetSavedDeviceAddress = 0x82097338;
inline constexpr std::uint32_t kDemoBloomViewportAddress = 0x82097340;
inline constexpr std::uint32_t kDemoBloomSavedViewportAddress = 0x82097360;
inline constexpr std::uint32_t kDemoTargetViewportRangeEnd = 0x82097380;
inline constexpr std::uint32_t kDemoViewportWords = 6;
// The post techniques' pixel parameters, as their material arrays name
// them: each technique's direct table (its one vector parameter, whose
// values the vector setter keeps), and one indirect table of the pool's
// four tone parameters all six share.
inline constexpr std::uint32_t kDemoPostParameterNamesAddress = 0x82097800;
inline constexpr std::uint32_t kDemoPostParameterNameStride = 0x20;
inline constexpr std::uint32_t kDemoPostToneTableAddress = 0x82097840;
inline constexpr std::uint32_t kDemoPostVectorTablesAddress = 0x82097880;
inline constexpr std::uint32_t kDemoPostVectorValuesAddress = 0x82097900;
inline constexpr std::uint32_t kDemoPostParametersRangeEnd = 0x82097C00;
inline constexpr std::uint32_t kPostParameterEntrySize = 16;
// The material record's pixel parameter descriptors {table, -, count}:
// direct at +48, indirect at +60.
inline constexpr std::uint32_t kPostTechniquePixelParameters = 48;
inline constexpr std::uint32_t kPostTechniquePixelGlobals = 60;
// The 2D object's vertex record and declaration.
inline constexpr std::uint32_t kPost2DVertexRecordOffset = 0x1C;
inline constexpr std::uint32_t kPost2DDeclarationOffset = 0x20;
// Setter counts: vector, texture, sampler, quads.
inline constexpr std::uint32_t kPostSetterVectorCount = 0x0;
inline constexpr std::uint32_t kPostSetterTextureCount = 0x4;
inline constexpr std::uint32_t kPostSetterSamplerCount = 0x8;
inline constexpr std::uint32_t kPostQuadCount = 0xC;

}  // namespace qel::demo
