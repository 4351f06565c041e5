/*
 * Gathers per-view inputs for the effect builders: the technique owner and twelve constants from
 * guest memory, and an eye position computed from the view matrix and a guest scale.
 */
#include "native_graphics/effects/native_effect_build_context.h"

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/effects/native_effect_fused.h"

namespace qel::native {

std::array<std::uint32_t, 12> ReadNativeEffectConstants(const GuestReader& reader) {
  std::array<std::uint32_t, 12> words{};
  // Words are kept as raw bits; K(n) reinterprets them as floats when asked.
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = ReadGuestU32(reader, kNativeEffectConstantWords[i]);
  return words;
}

std::array<float, 3> NativeEffectEye(const NativeMatrix& v, float scale) {
  // The x sum starts from the v[12] product, y and z from the v[14] product. Each step rounds, so
  // reordering the terms can change the last bits.
  const float x = EffectFma(v[2], v[14], EffectFma(v[1], v[13], v[0] * v[12]));
  const float y = EffectFma(v[4], v[12], EffectFma(v[5], v[13], v[6] * v[14]));
  const float z = EffectFma(v[12], v[8], EffectFma(v[13], v[9], v[14] * v[10]));
  return {scale * x, scale * y, scale * z};
}

NativeEffectBuildContext ReadNativeEffectBuildContext(const GuestReader& reader, const NativeMatrix& view) {
  NativeEffectBuildContext context;
  context.techniqueOwner = ReadGuestU32(reader, kNativeEffectTechniqueOwnerWord);
  context.eye = NativeEffectEye(view, ReadGuestFloat(reader, kNativeEffectEyeScaleWord));
  context.constants = ReadNativeEffectConstants(reader);
  return context;
}

}  // namespace qel::native
