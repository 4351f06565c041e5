/*
 * Gathers guest words and an eye position into one context for the effect builders. The two
 * builders do the same work and differ in their source: one reads guest memory through a reader,
 * the other through a CPU window with the view taken from a pass camera. Nothing is cached, so
 * each build reads the words afresh.
 */
#include "native_graphics/hooks/frame/native_effect_build_context.h"

#include <bit>
#include <cmath>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kTechniqueOwner = 0x8257C034;
constexpr std::uint32_t kEyeScale = 0x820013DC;
// The order is the order of the result, not of the addresses: word i of the array comes from entry
// i here, so sorting the list would reassign the constants.
constexpr std::array<std::uint32_t, 12> kConstants = {0x820009A4, 0x820008CC, 0x820008D4, 0x820021E4,
                                                     0x820024A0, 0x820028E4, 0x8200751C, 0x82002738,
                                                     0x82007638, 0x820045EC, 0x82017668, 0x8201771C};

// Works on any source with Bytes(address, length), which lets the reader and the window share it.
// The guest's big-endian word comes back in host order.
template <typename Source>
std::uint32_t WordOf(const Source& source, std::uint32_t address) {
  return kuv::LoadBE32(source.Bytes(address, 4));
}

}  // namespace

std::array<std::uint32_t, 12> ReadNativeEffectConstants(const GuestReader& reader) {
  // The words stay raw bits; a user that needs a float has to reinterpret them.
  std::array<std::uint32_t, 12> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = WordOf(reader, kConstants[i]);
  return words;
}

std::array<std::uint32_t, 12> ReadElectricWireGuestGlobals(const NativeSceneCpuWindow<GuestReader>& window) {
  std::array<std::uint32_t, 12> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = WordOf(window, kConstants[i]);
  return words;
}

std::array<float, 3> NativeEffectEye(const NativeMatrix& v, float scale) {
  // The fused steps round once each, so their order affects the last bits. x starts from the v[12]
  // product, while y and z start from the v[14] product. With unrotated axes, a fourth row of (2,
  // 3, 4) and scale -1, the eye is (-2, -3, -4).
  const float x = std::fmaf(v[2], v[14], std::fmaf(v[1], v[13], v[0] * v[12]));
  const float y = std::fmaf(v[4], v[12], std::fmaf(v[5], v[13], v[6] * v[14]));
  const float z = std::fmaf(v[8], v[12], std::fmaf(v[9], v[13], v[10] * v[14]));
  return {scale * x, scale * y, scale * z};
}

NativeEffectBuildContext ReadNativeEffectBuildContext(const GuestReader& reader, const NativeMatrix& view) {
  NativeEffectBuildContext context;
  context.techniqueOwner = WordOf(reader, kTechniqueOwner);
  // The scale is stored as float bits, so it is reinterpreted: 0x3F800000 must become 1.0, not
  // 1065353216.
  context.eye = NativeEffectEye(view, std::bit_cast<float>(WordOf(reader, kEyeScale)));
  context.constants = ReadNativeEffectConstants(reader);
  return context;
}

// All fourteen words go through the window, so it has to cover the owner, the scale and the twelve
// constants.
NativeElectricWireConstants BuildElectricWireConstants(const NativeSceneCpuWindow<GuestReader>& window,
                                                       const NativeScenePassCamera& camera) {
  NativeElectricWireConstants constants;
  constants.techniqueOwner = WordOf(window, kTechniqueOwner);
  constants.eye = NativeEffectEye(camera.view, std::bit_cast<float>(WordOf(window, kEyeScale)));
  constants.constants = ReadElectricWireGuestGlobals(window);
  return constants;
}

}  // namespace qel::native
