/*
 * Reads back the texture bound for one sampler, logs its centre pixel and value range, and writes
 * it to a new capture file. An input with no slot, texture, view or context is skipped silently,
 * while an unsupported view or a file problem is thrown for the caller to log. Measuring comes
 * before the file checks, so the log lines appear even when the capture is refused.
 */
#include "native_graphics/hooks/draw/native_post_diagnostics.h"

#include <d3d11.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/backend/d3d11/native_d3d11_resources.h"
#include "native_graphics/hooks/frame/scene_capture.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_d3d11_diagnostics.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

void DescribeNativePostInput(Bridge& bridge, ShaderBindings& pixel, const std::string& sampler,
                             const NativePostDiagnosticPass& pass, std::string_view prefix) {
  // The guest names its inputs by sampler; the native shader names the
  // texture after it and gives the sampler the "_sampler" suffix.
  const auto slot = pixel.TextureNames().find(sampler);
  if (slot == pixel.TextureNames().end()) return;
  const std::shared_ptr<NativeBackendTexture> texture = pixel.TextureAt(slot->second);
  if (!texture) return;
  ID3D11ShaderResourceView* view = NativeD3D11ShaderResourceView(texture.get());
  ID3D11Texture2D* resource = NativeD3D11Texture(texture.get());
  // Checked before the first use, since both pointers and the context are dereferenced below.
  if (view == nullptr || resource == nullptr || !bridge.d3d11_context) return;
  D3D11_SHADER_RESOURCE_VIEW_DESC view_desc{};
  view->GetDesc(&view_desc);
  // The read-backs take the texture, not the view. Requiring a plain 2D view that starts at mip 0
  // keeps the logged size and pixels those the shader samples at full detail.
  if (view_desc.ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D || view_desc.Texture2D.MostDetailedMip != 0) {
    throw std::runtime_error("unsupported post diagnostic view");
  }
  D3D11_TEXTURE2D_DESC desc{};
  resource->GetDesc(&desc);
  ID3D11DeviceContext& context = *bridge.d3d11_context;
  const auto core = kuv::GetLogger("core");
  // Integer halves stay inside the texture: 1280 x 720 reads 640, 360 and a 1 x 1 texture reads 0,
  // 0.
  const std::array<float, 4> centre = ReadDiagnosticPixel(context, *resource, desc.Width / 2, desc.Height / 2);
  core->info("Native exact post input: frame={}, pass={}, name={}, {}x{}, view_format={}, center={},{},{},{}",
             pass.frame, pass.pass, sampler, desc.Width, desc.Height, static_cast<std::uint32_t>(view_desc.Format),
             centre[0], centre[1], centre[2], centre[3]);
  const NativeHdrRange range = MeasureHdrRange(context, *resource);
  core->info("Native exact post input range: frame={}, pass={}, name={}, pixels={}, nonfinite={}, min={},{},{}, "
             "max={},{},{}, mean={},{},{}, above_1={}, above_2={}, above_4={}, above_8={}",
             pass.frame, pass.pass, sampler, range.pixels, range.nonfinite, range.min[0], range.min[1], range.min[2],
             range.max[0], range.max[1], range.max[2], range.mean[0], range.mean[1], range.mean[2], range.above_1,
             range.above_2, range.above_4, range.above_8);
  // The worst position is printed only when at least one negative pixel was counted.
  if (range.negative != 0) {
    core->warn("Native exact post input negatives: frame={}, pass={}, name={}, negative_pixels={} of {}, "
               "worst_at={},{} (negative radiance; the tone curve maps a large negative to white)",
               pass.frame, pass.pass, sampler, range.negative, range.pixels, range.worst_x, range.worst_y);
  }
  const std::filesystem::path path(
      NativePostInputCapturePath(prefix, pass.pass, pixel.EntryName(), sampler, pass.frame));
  // The error code separates a path that could not be examined, which throws, from a file that is
  // simply absent, which is the normal case.
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  if (error) throw std::filesystem::filesystem_error("post input capture", path, error);
  // Tested before the surface is read back, so an existing capture costs no copy and is left as it
  // is. The writer is given the same message for its own check.
  if (exists) throw std::runtime_error("post input capture already exists");
  WriteNewCaptureFile(path, CaptureNativeSurface(context, *resource), "post input capture already exists",
                      "post input capture write failed");
}

}  // namespace qel::native
