/*
 * Lets the full scene's end go through the shared FSR scene resolve. The installed function wraps
 * one owner's scene in a short-lived source object, through which the resolve gets the surface,
 * guest words and texture facts, records the plain surface resolve and registers the finished
 * texture under a guest address. The source object borrows the bridge, reader and scene by
 * reference, so it is valid only during that one call. Its registry accesses rely on the bridge
 * mutex the caller already holds.
 */
#include "native_graphics/hooks/frame/full_scene_fsr_resolver.h"

#include <d3d11.h>

#include <array>
#include <memory>
#include <optional>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/scene_fsr_frame.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/upscaler/native_fsr_scene_resolve.h"

namespace qel::native {
namespace {

// The full scene of one owner as the FSR resolve reads and registers it.
class FullSceneSources final : public NativeSceneResolveSources {
 public:
  FullSceneSources(Bridge& bridge, const GuestReader& reader, std::uint32_t owner, NativeFullScene& scene)
      : bridge_(bridge), reader_(reader), owner_(owner), scene_(scene) {
    surface_.width = scene.render_surface.Width();
    surface_.height = scene.render_surface.Height();
    surface_.format = scene.render_surface.target_format;
    surface_.depth = scene.depth_target.target.get();
    // Size, format and depth are taken once here; Refresh covers the two fields that a resolve can
    // change.
    Refresh();
  }

  NativeSceneSurface* Surface(std::uint32_t owner) override { return owner == owner_ ? &surface_ : nullptr; }
  std::uint32_t ReadGuestWord(std::uint32_t address) override { return ReadGuestU32(reader_, address); }
  // Returns the facts by value, so no pointer into the registry outlives a later insert or erase.
  std::optional<NativeGuestTextureFacts> GuestTexture(std::uint32_t address) override {
    const auto& allocations = ResourcesLocked(bridge_).registries.texture_allocations;
    const auto found = allocations.find(address);
    if (found == allocations.end()) return std::nullopt;
    return NativeGuestTextureFacts{found->second.format, found->second.width, found->second.height};
  }
  void UnbindD3D11ShaderResources() override {
    if (!bridge_.d3d11_context) return;
    // One null per slot, 128 in all, so that no texture bound by an earlier draw stays a shader
    // input while it is written as a target.
    const std::array<ID3D11ShaderResourceView*, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT> none{};
    bridge_.d3d11_context->PSSetShaderResources(0, static_cast<UINT>(none.size()), none.data());
    bridge_.d3d11_context->VSSetShaderResources(0, static_cast<UINT>(none.size()), none.data());
  }
  void RecordSurfaceResolve(NativeSceneSurface&, NativeBackendRecorder& recorder) override {
    ResolveNativeRenderSurface(recorder, scene_.render_surface);
    // The surface holds a raw pointer to the result texture, which must be taken again in case the
    // resolve made or replaced it.
    Refresh();
  }
  void ForgetRecorderState() override { ++bridge_.bound_state_epoch; }
  void RegisterNativeTexture(std::uint32_t guest_texture, std::shared_ptr<NativeBackendTexture> shared,
                             NativeBackendTexture*) override {
    // Without a shared texture the guest address gets a copy of the scene's own resolve result,
    // and the scene keeps its entry.
    NativeBridgeTexture entry = scene_.render_surface.result;
    if (shared) {
      // The upscaler's output: display-sized like the scene, no Direct3D 11 views.
      entry = NativeBridgeTexture{};
      entry.texture = std::move(shared);
      entry.width = surface_.width;
      entry.height = surface_.height;
      entry.mip_levels = 1;
      entry.format = surface_.format;
      entry.valid = true;
    }
    // An address resolved before gets its entry replaced, so the latest resolve is the one found
    // there.
    ResourcesLocked(bridge_).registries.textures.insert_or_assign(guest_texture, std::move(entry));
  }

 private:
  void Refresh() {
    surface_.texture = scene_.render_surface.result.texture.get();
    surface_.initialized = scene_.render_surface.written;
  }

  Bridge& bridge_;
  const GuestReader& reader_;
  std::uint32_t owner_;
  NativeFullScene& scene_;
  NativeSceneSurface surface_;
};

void ResolveFullScene(Bridge& bridge, const GuestReader& reader, std::uint32_t owner, NativeFullScene& scene) {
  FullSceneSources sources(bridge, reader, owner, scene);
  ResolveNativeFsrSceneLocked(bridge, sources, owner);
}

}  // namespace

void InstallFullSceneFsrResolver() { SetFullSceneResolver(&ResolveFullScene); }

}  // namespace qel::native
