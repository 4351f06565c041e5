/*
 * Binds a material program's constants, textures and samplers by name to the vertex and pixel
 * sets. Counts are checked before anything is bound; a mismatch found later throws without undoing
 * earlier uploads.
 */
#include "native_graphics/hooks/draw/native_material_resource_matching.h"

#include <stdexcept>

namespace qel::native {
namespace {

[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

}  // namespace

void MatchNativeMaterialResourcesToShaders(const NativeSceneMaterialProgram& program, ShaderBindings& vertex,
                                           ShaderBindings& pixel,
                                           std::span<const NativeMaterialConstantValue> constants,
                                           std::span<NativeBackendSampler* const> samplers) {
  const std::size_t count = program.textures.size();
  if (count != program.texture_entries.size() || count != samplers.size()) {
    Fail("native scene material resources are incomplete");
  }
  for (const NativeMaterialConstantValue& value : constants) {
    ShaderBindings& set = value.stage != 0 ? pixel : vertex;
    const std::uint64_t size = set.FindConstant(value.name);
    // If the shader asks for 64 bytes, a value of 48 fails, a local value of 80 fails too, and a
    // global value of 80 passes with its first 64 uploaded. A size of 0 passes here and is skipped
    // next.
    if (value.bytes.size() < size) Fail("native material shader changed register requirements");
    if (size == 0) continue;
    // A global's owned vector may hold more than the shader asks for.
    if (value.global == 0 && value.bytes.size() != size) Fail("native material shader changed register requirements");
    set.UploadGuestConstants(value.name, std::span(value.bytes.data(), size));
  }
  pixel.ResetTextureMarks();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = program.texture_entries[i].name;
    const bool texture = pixel.FindTexture(name, program.textures[i]);
    // The translated shaders name a texture's sampler "<name>_sampler".
    const bool sampler = pixel.FindSampler(name, samplers[i]) || pixel.FindSampler(name + "_sampler", samplers[i]);
    // One match is enough. Both lookups have already run, so a matched texture does not keep its
    // sampler from being bound.
    if (!texture && !sampler) Fail("native material resource does not match its shader");
  }
  // Must follow the whole loop: run earlier, it would release bindings that later entries have yet
  // to match.
  pixel.DropUnmarkedBindings();
}

}  // namespace qel::native
