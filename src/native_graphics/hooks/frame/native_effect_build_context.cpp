#include "native_graphics/hooks/frame/native_effect_build_context.h"

#include <bit>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {
namespace {

template <typename Source>
std::uint32_t WordOf(const Source& source, std::uint32_t address) {
  return kuv::LoadBE32(source.Bytes(address, 4));
}

}  // namespace

std::array<std::uint32_t, 12> ReadElectricWireGuestGlobals(const NativeSceneCpuWindow<GuestReader>& window) {
  std::array<std::uint32_t, 12> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = WordOf(window, kNativeEffectConstantWords[i]);
  return words;
}

NativeElectricWireConstants BuildElectricWireConstants(const NativeSceneCpuWindow<GuestReader>& window,
                                                       const NativeScenePassCamera& camera) {
  NativeElectricWireConstants constants;
  constants.techniqueOwner = WordOf(window, kNativeEffectTechniqueOwnerWord);
  constants.eye = NativeEffectEye(camera.view, std::bit_cast<float>(WordOf(window, kNativeEffectEyeScaleWord)));
  constants.constants = ReadElectricWireGuestGlobals(window);
  return constants;
}

}  // namespace qel::native
