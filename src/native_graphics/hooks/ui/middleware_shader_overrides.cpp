/*
 * Wraps the two guest shader-creation routines: each hook lets the guest routine run, reads back
 * the handle it stored and files the shader's source under that handle in the bridge's render
 * state. Each override site has its own template instance, so the site and the pixel flag are
 * fixed at compile time.
 */
#include "native_graphics/hooks/ui/middleware_shader_overrides.h"

#include <exception>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/resources/resource_hook_gates.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"

namespace qel::native {
namespace {

GuestOverride g_vertex_create{"sub_8241E180", kMiddlewareVertexShaderCreate};
GuestOverride g_pixel_create{"sub_8241E1D0", kMiddlewarePixelShaderCreate};

// r4 the embedded code, r5 the word that receives the handle; r3 the
// status, negative on failure.
template <GuestOverride& Site, bool Pixel>
void CreateShader(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(Site, ctx, base, [](OverrideCall& call) {
    // Copied before the original runs: r4, r5 and lr are volatile in the PowerPC calling
    // convention and may hold other values afterwards.
    const std::uint32_t source = call.ctx().r4.u32;
    const std::uint32_t handle_slot = call.ctx().r5.u32;
    const auto caller = static_cast<std::uint32_t>(call.ctx().lr);
    call.CallOriginal();
    // The status is tested as signed, so 0 goes on and 0x80004005 stops here, where the slot need
    // not hold a handle.
    if (!ShaderBridgeGateOpen() || static_cast<std::int32_t>(call.ctx().r3.u32) < 0) return;
    try {
      RecordEmbeddedShader(GuestReader(call.base()), handle_slot, source, Pixel, caller);
    } catch (const std::exception& error) {
      // The error ends here, so the guest caller still gets the status of its successful create in
      // r3.
      kuv::GetLogger("core")->error(Pixel ? "Native middleware PS identity: {}" : "Native middleware VS identity: {}",
                                    error.what());
    }
  });
}

}  // namespace

void RecordEmbeddedShader(const GuestReader& reader, std::uint32_t handle_slot, std::uint32_t source, bool pixel,
                          std::uint32_t caller) {
  const std::uint32_t handle = ReadGuestU32(reader, handle_slot);
  if (handle == 0) throw std::runtime_error("middleware shader creation returned null");
  // The bytes are discarded; the read only proves the address readable. Both guest reads precede
  // the lock, so one that throws leaves the table unchanged.
  reader.Bytes(source, 4);
  Bridge& bridge = BridgeInstance();
  const BridgeLock lock(bridge);
  NativeMiddlewareShaderSources& table = bridge.render_state->middleware_shaders;
  // A handle seen again overwrites its old entry, and the revision advances even if the entry is
  // the same.
  table.by_handle[handle] = {source, pixel};
  ++table.revision;
  kuv::GetLogger("core")->info("Native middleware shader source: handle={:#x}, source={:#x}, pixel={}, caller={:#x}",
                               handle, source, pixel, caller);
}

bool InstallMiddlewareShaderOverrides() {
  int installed = 0;
  installed += InstallGuestOverride(g_vertex_create, &CreateShader<g_vertex_create, false>) ? 1 : 0;
  installed += InstallGuestOverride(g_pixel_create, &CreateShader<g_pixel_create, true>) ? 1 : 0;
  kuv::GetLogger("core")->info("Native middleware shader overrides: installed={} of 2", installed);
  return installed == 2;
}

}  // namespace qel::native
