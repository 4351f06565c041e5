/*
 * Collects a device record's ten shader reference words and its flag through a read window, which
 * falls back to the checked reader for ranges it does not hold. Both entry points read the words
 * alike and differ in where the flag comes from: the live guest word, or the owned render state
 * when the option is on.
 */
#include "native_graphics/bridge/guest_shader_reference.h"

#include <stdexcept>

#include "kuv/cvar_define.h"
#include "native_graphics/materials/native_render_state_ownership.h"

KUV_DECLARE_bool(qel_native_owned_render_state);

namespace qel::native {
namespace {

// Guest device record layout.
constexpr std::uint32_t kDeviceShaderReference = 0x3058;
constexpr std::uint32_t kDeviceShaderFlag = 0x2D40;
// 2^32 - 0x3058, the first device address whose reference address would wrap; despite the name it
// is itself rejected.
constexpr std::uint32_t kLastDeviceWithReference = 0xFFFFCFA8;

std::array<std::uint32_t, 10> ReadReferenceWords(const NativeSceneCpuWindow<GuestReader>& window,
                                                 std::uint32_t device) {
  if (device >= kLastDeviceWithReference) throw std::runtime_error("guest shader reference overflow");
  return ReadGuestWords10InWindow(window, device + kDeviceShaderReference);
}

}  // namespace

GuestShaderReference OpenGuestShaderReference(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device) {
  GuestShaderReference reference;
  reference.words = ReadReferenceWords(window, device);
  // Reading the words first also bounds device for this sum, since 0x2D40 is below 0x3058.
  reference.flag = kuv::LoadBE32(window.Bytes(device + kDeviceShaderFlag, 4)) != 0;
  return reference;
}

GuestShaderReference ReadGuestShaderReference(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device) {
  if (!FLAGS_qel_native_owned_render_state_storage_()) return OpenGuestShaderReference(window, device);
  // The audit runs before the words are read, so its failure comes first. Only its sixth word is
  // used here.
  const std::array<std::uint32_t, 6> owned = AuditNativeRenderStateOwnership(window, device);
  GuestShaderReference reference;
  reference.words = ReadReferenceWords(window, device);
  reference.flag = owned[5] != 0;
  return reference;
}

}  // namespace qel::native
