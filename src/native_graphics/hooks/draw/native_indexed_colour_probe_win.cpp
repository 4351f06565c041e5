// The colour probe's reads of the scene's Direct3D 11 surface, on the
// bridge's immediate context.

#include <d3d11.h>

#include <memory>

#include "native_graphics/hooks/draw/native_indexed_probes.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_d3d11_diagnostics.h"

namespace qel::native {
namespace {

// Holds plain references and takes no COM reference of its own, so an instance must not outlive
// the scene's texture or the bridge's context.
class D3D11ProbeSurface final : public NativeColourProbeSurface {
 public:
  D3D11ProbeSurface(ID3D11DeviceContext& context, ID3D11Texture2D& texture) : context_(context), texture_(texture) {}
  std::array<float, 4> ReadPixel(std::uint32_t x, std::uint32_t y) override {
    return ReadDiagnosticPixel(context_, texture_, x, y);
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> FindInvalid(std::uint32_t x, std::uint32_t y,
                                                                     std::uint32_t width, std::uint32_t height,
                                                                     bool negative) override {
    std::uint32_t found_x = 0, found_y = 0;
    // A false return becomes an empty optional. Without this test the zero-initialised coordinates
    // would read as a hit at pixel (0, 0).
    if (!ReadDiagnosticColorRegion(context_, texture_, x, y, width, height, found_x, found_y, negative)) {
      return std::nullopt;
    }
    return std::pair{found_x, found_y};
  }

 private:
  ID3D11DeviceContext& context_;
  ID3D11Texture2D& texture_;
};

}  // namespace

// Returns null when the owner has no scene record, when the bridge has no Direct3D 11 context, or
// when the scene holds no texture yet, so callers must test the result before reading pixels.
std::unique_ptr<NativeColourProbeSurface> D3D11SceneColourProbeSurface(Bridge& bridge, std::uint32_t owner) {
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  const auto found = scenes.scenes.find(owner);
  if (found == scenes.scenes.end() || !bridge.d3d11_context) return nullptr;
  // Get() lends the pointer without adding a reference; the scene's record stays the owner.
  ID3D11Texture2D* texture = found->second.render_surface.result.d3d11_texture.Get();
  if (texture == nullptr) return nullptr;
  return std::make_unique<D3D11ProbeSurface>(*bridge.d3d11_context, *texture);
}

}  // namespace qel::native
