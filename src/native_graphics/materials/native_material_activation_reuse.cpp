/*
 * Decides whether a recorded material activation still matches the live tables: backend,
 * parameters, shaders and textures are checked in turn, and the first difference returns false. It
 * only reads the tables.
 */
#include "native_graphics/materials/native_material_activation_reuse.h"

namespace qel::native {

bool ActivateMaterialParametersLocked(const NativeActivationTables& tables, const NativeMaterialActivation& record,
                                      std::uint32_t material_key, const void* parameter_groups) {
  if (record.backend != tables.scene_backend) return false;
  const auto parameters = tables.material_parameters.find(material_key);
  if (parameters == tables.material_parameters.end()) return false;
  // Compared by address: finding the key is not enough, as its entry may now hold another object.
  if (parameters->second.get() != parameter_groups) return false;

  const auto first = tables.registered_shaders.find(record.first_shader_key);
  const auto second = tables.registered_shaders.find(record.second_shader_key);
  if (first == tables.registered_shaders.end() || second == tables.registered_shaders.end()) return false;
  // The order must match record.bytecode: first shader's vertex, first shader's pixel, second
  // shader's pixel.
  const ShaderBindings* sets[3] = {first->second.vertex.get(), first->second.pixel.get(), second->second.pixel.get()};
  for (int i = 0; i < 3; ++i) {
    if (!sets[i] || sets[i]->BytecodeIdentity() != record.bytecode[i]) return false;
  }

  if (record.textures.size() != record.texture_addresses.size()) return false;
  for (std::size_t i = 0; i < record.texture_addresses.size(); ++i) {
    const std::uint32_t address = record.texture_addresses[i];
    // Address 0 is never looked up; it matches only a null recorded texture.
    if (address == 0) {
      if (record.textures[i] != nullptr) return false;
      continue;
    }
    const auto entry = tables.native_textures.find(address);
    // An entry that exists but is not published counts as a mismatch, even with the same texture
    // pointer.
    if (entry == tables.native_textures.end() || !entry->second.published ||
        entry->second.texture.get() != record.textures[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace qel::native
