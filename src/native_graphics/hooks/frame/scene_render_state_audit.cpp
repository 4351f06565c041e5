/*
 * Reads the device pointer from a guest scene and passes that device's live render words, with the
 * bridge's publications, to the ownership audit. It does nothing while the audit flag is off.
 */
#include "native_graphics/hooks/frame/scene_render_state_audit.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/native_render_state_publication.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

// The scene manager's device pointer.
constexpr std::uint32_t kSceneDeviceField = 0x04;

}  // namespace

void AuditSceneRenderState(std::uint8_t* base, std::uint32_t scene) noexcept {
  if (!FLAGS_qel_native_render_state_audit_storage_()) return;
  // Declared outside the try so that the error line can name the device; it is still 0 when
  // reading the pointer itself failed.
  std::uint32_t device = 0;
  try {
    const GuestReader reader(base);
    device = ReadGuestU32(reader, scene + kSceneDeviceField);
    Bridge& bridge = BridgeInstance();
    // Held until the comparison is done, so the publications are read under the bridge's lock.
    BridgeLock lock(bridge);
    AuditNativeRenderState(BridgeInstance().render_state->publications, device, ReadGuestDeviceRenderWords(reader, device));
  } catch (const std::exception& error) {
    kuv::GetLogger("core")->error("Native render-state ownership audit failed: device={:#x}, error={}", device,
                                  error.what());
  }
}

}  // namespace qel::native
