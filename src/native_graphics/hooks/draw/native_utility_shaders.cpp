/*
 * Matches a shader pair against two fixed tables, one keyed by guest addresses and one by source
 * hash plus entry names, and ORs the codes of the rows that match. Address rows carry the movie
 * and XUI codes in the low two bytes, entry rows the 3D and 2D codes in the high two, which is the
 * byte order UtilityDrawKind unpacks. NativeUtilitySourceOf turns a binding set into the source
 * record the second table is matched on.
 */
#include "native_graphics/hooks/draw/native_utility_shaders.h"

#include <array>

#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

struct AddressRow {
  std::uint32_t vertex;
  std::uint32_t pixel;
  std::uint32_t code;
};

// Pairs within one byte field must stay distinct, because codes are ORed: rows 0x1 and 0x2
// matching together would read as movie kind 3. As listed, 0x820608B0 with 0x82061848 gives 0x300,
// XUI kind 3.
constexpr std::array<AddressRow, 5> kAddressRows = {{
    {0x82060B70, 0x82064428, 0x1},
    {0x82060B70, 0x820641F0, 0x2},
    {0x820608B0, 0x82060EC8, 0x100},
    {0x820608B0, 0x82060DB0, 0x200},
    {0x820608B0, 0x82061848, 0x300},
}};

// The game's utility effect and its particle effect, by source hash.
constexpr std::uint64_t kUtilityEffect = 0xC885203E230FE745ull;
constexpr std::uint64_t kParticleEffect = 0x777F4CF51FB1B019ull;

struct EntryRow {
  std::uint64_t identity;
  std::string_view vertex;
  std::string_view pixel;
  std::uint32_t code;
};

constexpr std::array<EntryRow, 6> kEntryRows = {{
    {kUtilityEffect, "VS_3D", "PS_Main", 0x10000},
    {kUtilityEffect, "VS_3DTex", "PS_Tex", 0x20000},
    {kParticleEffect, "Vs_Particle", "Ps_Particle", 0x30000},
    {kParticleEffect, "Vs_Particle", "Ps_ZParticle", 0x40000},
    {kUtilityEffect, "VS_2D", "PS_Main", 0x1000000},
    {kUtilityEffect, "VS_2DTex", "PS_Tex", 0x2000000},
}};

}  // namespace

std::uint32_t ClassifyGuestUtilityShaderPair(const std::optional<GuestUtilityShader>& vertex,
                                             const std::optional<GuestUtilityShader>& pixel,
                                             const std::optional<NativeUtilityShaderSource>& vertex_source,
                                             const std::optional<NativeUtilityShaderSource>& pixel_source) {
  std::uint32_t codes = 0;
  if (vertex && pixel && vertex->stage == 0 && pixel->stage == 1) {
    for (const AddressRow& row : kAddressRows) {
      if (row.vertex == vertex->address && row.pixel == pixel->address) codes |= row.code;
    }
  }
  if (vertex_source && pixel_source && vertex_source->identity == pixel_source->identity) {
    for (const EntryRow& row : kEntryRows) {
      // string_view equality compares length and bytes: no prefix matches.
      if (row.identity == vertex_source->identity && row.vertex == vertex_source->entry &&
          row.pixel == pixel_source->entry) {
        codes |= row.code;
      }
    }
  }
  return codes;
}

std::optional<NativeUtilityShaderSource> NativeUtilitySourceOf(const ShaderBindings& bindings) {
#ifdef _WIN32
  const NativeCompiledShader& shader = bindings.Shader();
  if (shader.source_length == 0) return std::nullopt;
  // The entry is a string_view, so the result owns no characters and whatever EntryName() refers
  // to has to outlive it.
  return NativeUtilityShaderSource{shader.source_hash, bindings.EntryName()};
#else
  static_cast<void>(bindings);
  return std::nullopt;
#endif
}

}  // namespace qel::native
