// Resource, pipeline and sampler creation of the Direct3D 11 back end.

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/backend/d3d11/native_d3d11_check.h"
#include "native_graphics/backend/d3d11/native_d3d11_format_block.h"
#include "native_graphics/backend/native_d3d_common.h"
#include "native_graphics/backend/native_render_state.h"
#include "native_graphics/backend/d3d11/native_render_state_d3d11.h"

namespace qel::native {
namespace {

// The pipeline cache key: 96 raw bytes, the scissor word included.
struct D3D11PipelineKey {
  // The three 64-bit keys come first so that the 32-bit words after them need no padding. In
  // bytes: 24 for the keys, 24 for the render state, 8 for topology and target count, 32 for eight
  // formats and 8 for depth format and sample count, 96 in all.
  std::uint64_t vertex_shader_key = 0;
  std::uint64_t pixel_shader_key = 0;
  std::uint64_t input_layout_key = 0;
  std::array<std::uint32_t, 6> render_state{};
  std::uint32_t topology = 0;
  std::uint32_t render_target_count = 0;
  std::array<std::uint32_t, kNativeMaxRenderTargets> render_target_formats{};
  std::uint32_t depth_format = 0;
  std::uint32_t sample_count = 0;
};
static_assert(sizeof(D3D11PipelineKey) == 96);
// Keys are compared as raw bytes, so a padding byte with an indeterminate value could make two
// equal descriptions miss each other in the cache. A new field that introduces padding stops the
// build here.
static_assert(std::has_unique_object_representations_v<D3D11PipelineKey>);

// Copies the object's bytes into a string usable as a map key. Zero bytes inside are kept, because
// the string carries its length. T must be trivially copyable and free of padding for equal values
// to give equal strings.
template <typename T>
std::string RawBytes(const T& value) {
  std::string bytes(sizeof(T), '\0');
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// The shader bytecode and the input elements enter the key only through their 64-bit keys. Two
// descriptions with the same keys and state are one pipeline to the cache, so the caller must give
// different bytecode or layouts different keys. A new description field that affects the pipeline
// has to be copied here as well.
std::string PipelineKeyOf(const NativeBackendPipelineDesc& desc) {
  D3D11PipelineKey key;
  key.vertex_shader_key = desc.vertex_shader_key;
  key.pixel_shader_key = desc.pixel_shader_key;
  key.input_layout_key = desc.input_layout_key;
  key.render_state = desc.render_state;
  key.topology = desc.topology;
  key.render_target_count = desc.render_target_count;
  key.render_target_formats = desc.render_target_formats;
  key.depth_format = desc.depth_format;
  key.sample_count = desc.sample_count;
  return RawBytes(key);
}

// A depth texture that shaders also read needs a typeless resource, because a depth format cannot
// carry a shader view. The depth view then uses the original depth format and the shader view uses
// the format held in view.
struct SampledDepthFormats {
  DXGI_FORMAT resource;
  DXGI_FORMAT view;
};

// The shader views expose the depth part only; the X8 and X8X24 parts hide stencil from the
// shader. A format outside these three throws before any resource is made.
SampledDepthFormats SampledDepthFormatsOf(std::uint32_t format) {
  switch (format) {
    case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
      return {DXGI_FORMAT_R32G8X24_TYPELESS, DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS};
    case DXGI_FORMAT_D24_UNORM_S8_UINT:
      return {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS};
    case DXGI_FORMAT_D32_FLOAT:
      return {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT};
    default:
      throw std::runtime_error("depth format " + std::to_string(format) + " has no sampled form");
  }
}

}  // namespace

std::unique_ptr<NativeBackendBuffer> D3D11Backend::CreateBuffer(const NativeBackendBufferDesc& desc,
                                                                NativeByteSpan initial) {
  if (desc.size == 0) throw std::runtime_error("a zero-byte buffer cannot be created");
  if (initial.size() > desc.size) throw std::runtime_error("initial buffer contents are larger than the buffer");
  // ByteWidth is 32 bits wide, so this check must come before the cast: a size of 4294967296 would
  // otherwise turn into 0.
  if (desc.size > std::numeric_limits<UINT>::max()) {
    throw std::runtime_error("a D3D11 buffer holds less than 4 GiB; " + std::to_string(desc.size) +
                             " bytes were asked for");
  }
  D3D11_BUFFER_DESC native{};
  // The size is passed on unrounded. Direct3D 11 wants constant buffers in multiples of 16 bytes,
  // so the caller has to round.
  native.ByteWidth = static_cast<UINT>(desc.size);
  native.Usage = desc.dynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT;
  native.BindFlags = (desc.vertex ? static_cast<UINT>(D3D11_BIND_VERTEX_BUFFER) : 0u) |
                     (desc.index ? static_cast<UINT>(D3D11_BIND_INDEX_BUFFER) : 0u) |
                     (desc.constant ? static_cast<UINT>(D3D11_BIND_CONSTANT_BUFFER) : 0u);
  native.CPUAccessFlags = desc.dynamic ? static_cast<UINT>(D3D11_CPU_ACCESS_WRITE) : 0u;
  // Direct3D reads ByteWidth bytes of initial data, so short contents are
  // padded with zeros rather than read past.
  std::vector<std::uint8_t> padded;
  D3D11_SUBRESOURCE_DATA data{};
  if (!initial.empty()) {
    data.pSysMem = initial.data();
    // For 10 bytes given to a 16-byte buffer, padded holds the 10 and six zeros. It is declared
    // outside this block because data.pSysMem must still point at live memory when CreateBuffer
    // runs.
    if (initial.size() < desc.size) {
      padded.assign(initial.begin(), initial.end());
      padded.resize(desc.size, 0);
      data.pSysMem = padded.data();
    }
  }
  D3D11Ref<ID3D11Buffer> buffer;
  // Empty contents pass a null pointer instead of a zeroed description, which leaves the buffer's
  // contents undefined until something writes them.
  CheckD3D11Result(device_->CreateBuffer(&native, initial.empty() ? nullptr : &data, &buffer), "buffer creation");
  return std::make_unique<D3D11Buffer>(std::move(buffer), desc.size, desc.dynamic);
}

std::unique_ptr<NativeBackendTexture> D3D11Backend::CreateTexture(const NativeBackendTextureDesc& desc,
                                                                  NativeByteSpan initial) {
  if (desc.compute_writable) throw std::runtime_error("the D3D11 backend has no compute-writable textures");
  D3D11_TEXTURE2D_DESC native{};
  native.Width = desc.width;
  native.Height = desc.height;
  // Direct3D reads 0 mip levels as a request for the full chain; here 0 means a single level,
  // which keeps the subresource count below in step with the texture.
  native.MipLevels = desc.mip_levels == 0 ? 1 : desc.mip_levels;
  // A cube has six faces whatever array_layers says.
  native.ArraySize = desc.cube ? 6 : (desc.array_layers == 0 ? 1 : desc.array_layers);
  native.Format = static_cast<DXGI_FORMAT>(desc.format);
  native.SampleDesc.Count = 1;
  native.Usage = D3D11_USAGE_DEFAULT;
  native.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  native.MiscFlags = desc.cube ? static_cast<UINT>(D3D11_RESOURCE_MISC_TEXTURECUBE) : 0u;

  std::vector<D3D11_SUBRESOURCE_DATA> subresources;
  if (!initial.empty()) {
    // Every level takes at least one byte, so the contents bound the loop.
    std::uint64_t offset = 0;
    // Walks all levels of slice 0, then slice 1 and so on, which is Direct3D's subresource order
    // (slice * MipLevels + level). The caller's bytes must be packed in that order with no gaps;
    // bytes left over at the end are ignored.
    for (UINT slice = 0; slice < native.ArraySize; ++slice) {
      for (UINT level = 0; level < native.MipLevels; ++level) {
        // Each level halves the size and stops at 1: a width of 5 gives 5, 2, 1, 1. Shifting a
        // 32-bit value by 32 or more is undefined in C++, hence the test on level.
        const std::uint32_t width = level < 32 ? std::max(1u, desc.width >> level) : 1u;
        const std::uint32_t height = level < 32 ? std::max(1u, desc.height >> level) : 1u;
        const D3D11LevelLayout layout = D3D11PackedLevel(desc.format, width, height);
        // offset never passes initial.size(), because it only advances after this check. The
        // subtraction therefore cannot wrap, while adding offset and layout.size could.
        if (layout.size > initial.size() - offset) {
          throw std::runtime_error("initial texture contents are " + std::to_string(initial.size()) +
                                   " bytes, too few for " + std::to_string(native.ArraySize) + " slices of " +
                                   std::to_string(native.MipLevels) + " levels");
        }
        D3D11_SUBRESOURCE_DATA data{};
        // Points into the caller's span without copying; Direct3D reads it during CreateTexture2D,
        // so the span need only live through this call.
        data.pSysMem = initial.data() + offset;
        data.SysMemPitch = static_cast<UINT>(layout.row_pitch);
        subresources.push_back(data);
        offset += layout.size;
      }
    }
  }
  D3D11Ref<ID3D11Texture2D> texture;
  CheckD3D11Result(device_->CreateTexture2D(&native, subresources.empty() ? nullptr : subresources.data(), &texture),
                   "texture creation");
  D3D11Ref<ID3D11ShaderResourceView> view;
  // A null description makes a view of every level and slice in the texture's own format.
  CheckD3D11Result(device_->CreateShaderResourceView(texture.Get(), nullptr, &view), "texture view creation");
  return std::make_unique<D3D11Texture>(std::move(texture), std::move(view), desc.width, desc.height);
}

// Makes a colour or depth target, with a shader view as well when desc.sampled is set. Refusals
// come before any device call, and a failure later on frees the half-built target through its
// owning pointer.
std::unique_ptr<NativeBackendRenderTarget> D3D11Backend::CreateRenderTarget(const NativeBackendTextureDesc& desc) {
  if (desc.sample_count >= 2 && desc.sampled) {
    throw std::runtime_error("a multisampled target cannot be sampled directly; resolve it into a texture");
  }
  if (desc.compute_writable) throw std::runtime_error("the D3D11 backend has no compute-writable targets");
  const bool sampled_depth = desc.depth && desc.sampled;
  SampledDepthFormats depth_formats{};
  if (sampled_depth) depth_formats = SampledDepthFormatsOf(desc.format);

  D3D11_TEXTURE2D_DESC native{};
  native.Width = desc.width;
  native.Height = desc.height;
  native.MipLevels = 1;
  native.ArraySize = 1;
  native.Format = sampled_depth ? depth_formats.resource : static_cast<DXGI_FORMAT>(desc.format);
  // A sampled target gets here only with a count of 0 or 1, both of which become 1. That is why
  // the explicit views below can use the plain, not multisampled, 2D dimension.
  native.SampleDesc.Count = desc.sample_count == 0 ? 1 : desc.sample_count;
  native.Usage = D3D11_USAGE_DEFAULT;
  native.BindFlags = static_cast<UINT>(desc.depth ? D3D11_BIND_DEPTH_STENCIL : D3D11_BIND_RENDER_TARGET) |
                     (desc.sampled ? static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE) : 0u);
  auto target = std::make_unique<D3D11RenderTarget>();
  target->width = desc.width;
  target->height = desc.height;
  CheckD3D11Result(device_->CreateTexture2D(&native, nullptr, &target->resource), "render target creation");

  // The resource is typeless in this case, so the view must name the depth format. The other two
  // branches have a typed resource and pass null to inherit its format.
  if (sampled_depth) {
    D3D11_DEPTH_STENCIL_VIEW_DESC view{};
    view.Format = static_cast<DXGI_FORMAT>(desc.format);
    view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    CheckD3D11Result(device_->CreateDepthStencilView(target->resource.Get(), &view, &target->depth_stencil_view),
                     "depth view creation");
  } else if (desc.depth) {
    CheckD3D11Result(device_->CreateDepthStencilView(target->resource.Get(), nullptr, &target->depth_stencil_view),
                     "depth view creation");
  } else {
    CheckD3D11Result(device_->CreateRenderTargetView(target->resource.Get(), nullptr, &target->render_target_view),
                     "render target view creation");
  }
  if (desc.sampled) {
    D3D11Ref<ID3D11ShaderResourceView> view;
    if (desc.depth) {
      D3D11_SHADER_RESOURCE_VIEW_DESC view_desc{};
      // Uses the depth-only format paired with the typeless resource, for example
      // R24_UNORM_X8_TYPELESS for D24_UNORM_S8_UINT; null would fail, as a typeless format cannot
      // be viewed directly.
      view_desc.Format = depth_formats.view;
      view_desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
      view_desc.Texture2D.MostDetailedMip = 0;
      view_desc.Texture2D.MipLevels = 1;
      CheckD3D11Result(device_->CreateShaderResourceView(target->resource.Get(), &view_desc, &view),
                       "sampled target view creation");
    } else {
      CheckD3D11Result(device_->CreateShaderResourceView(target->resource.Get(), nullptr, &view),
                       "sampled target view creation");
    }
    // The texture wrapper takes its own reference to the same resource, so what is drawn into the
    // target is what shaders read, with no copy in between.
    target->texture = std::make_unique<D3D11Texture>(target->resource, std::move(view), desc.width, desc.height);
  }
  return target;
}

// Returns the cached pipeline for an equal key, without looking at the bytecode again, or builds a
// new one. The cache owns the result and the caller gets a plain pointer it must not delete. The
// entry is added only after every object exists, so a throw on the way leaves no partial pipeline
// behind.
NativeBackendPipeline* D3D11Backend::CreatePipeline(const NativeBackendPipelineDesc& desc) {
  std::string key = PipelineKeyOf(desc);
  if (auto found = pipeline_cache_.find(key); found != pipeline_cache_.end()) return found->second.get();

  auto pipeline = std::make_unique<D3D11Pipeline>();
  CheckD3D11Result(device_->CreateVertexShader(desc.vertex_shader.data(), desc.vertex_shader.size(), nullptr,
                                               &pipeline->vertex_shader),
                   "vertex shader creation");
  CheckD3D11Result(
      device_->CreatePixelShader(desc.pixel_shader.data(), desc.pixel_shader.size(), nullptr, &pipeline->pixel_shader),
      "pixel shader creation");
  // With no elements the layout stays null, which suits a vertex shader that takes no vertex
  // buffer data. Otherwise Direct3D matches the elements against the input signature in the vertex
  // shader's bytecode, so that same bytecode is passed along.
  if (!desc.input_layout.empty()) {
    std::vector<D3D11_INPUT_ELEMENT_DESC> elements;
    elements.reserve(desc.input_layout.size());
    for (const NativeBackendInputElement& element : desc.input_layout) {
      elements.push_back({element.semantic_name, element.semantic_index, static_cast<DXGI_FORMAT>(element.format),
                          element.input_slot, element.aligned_byte_offset,
                          static_cast<D3D11_INPUT_CLASSIFICATION>(element.input_slot_class),
                          element.instance_step_rate});
    }
    CheckD3D11Result(
        device_->CreateInputLayout(elements.data(), static_cast<UINT>(elements.size()), desc.vertex_shader.data(),
                                   desc.vertex_shader.size(), &pipeline->input_layout),
        "input layout creation");
  }

  // Blend, depth and raster objects all derive from this one translation of the six render words,
  // as do the two blend flags stored further down.
  const NativeBlendRasterDesc state = TranslateGuestBlendRasterState(desc.render_state);
  const D3D11_BLEND_DESC blend = MakeD3D11BlendDesc(state);
  CheckD3D11Result(device_->CreateBlendState(&blend, &pipeline->blend_state), "blend state creation");
  const D3D11_DEPTH_STENCIL_DESC depth = MakeD3D11DepthStencilDesc(state);
  CheckD3D11Result(device_->CreateDepthStencilState(&depth, &pipeline->depth_stencil_state), "depth state creation");
  // The recorder always supplies a scissor, the viewport's when none is set.
  D3D11_RASTERIZER_DESC raster = MakeD3D11RasterizerDesc(state);
  raster.ScissorEnable = TRUE;
  raster.MultisampleEnable = desc.sample_count >= 2 ? TRUE : FALSE;
  CheckD3D11Result(device_->CreateRasterizerState(&raster, &pipeline->rasterizer_state), "raster state creation");

  pipeline->d3d11_topology = ToD3D11Topology(desc.topology);
  pipeline->uses_blend_factor = state.uses_blend_factor != 0;
  pipeline->replicate_blend_alpha = state.replicate_blend_alpha != 0;
  pipeline->SetDescription(desc);
  // Taken before the move, which empties pipeline. The pointer stays good afterwards because the
  // map holds the object through a unique_ptr and moving that does not move the object.
  D3D11Pipeline* result = pipeline.get();
  pipeline_cache_.emplace(std::move(key), std::move(pipeline));
  return result;
}

// Looks up by the translated Direct3D description rather than by desc, so different requests that
// come to the same native state share one sampler. As with pipelines, the cache keeps ownership.
NativeBackendSampler* D3D11Backend::CreateSampler(const NativeSamplerDesc& desc) {
  D3D11_SAMPLER_DESC native{};
  native.Filter = static_cast<D3D11_FILTER>(NativeD3DSamplerFilter(desc));
  native.MaxAnisotropy = 1;
  // Filters other than anisotropic keep 1, so a max_anisotropy they would ignore does not split
  // the cache. For anisotropic ones 0 means 16, and requests for 0 and 16 therefore share an
  // entry.
  if (native.Filter == D3D11_FILTER_ANISOTROPIC)
    native.MaxAnisotropy = desc.max_anisotropy == 0 ? 16 : desc.max_anisotropy;
  native.AddressU = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(NativeD3DAddressMode(desc.address_u));
  native.AddressV = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(NativeD3DAddressMode(desc.address_v));
  native.AddressW = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(NativeD3DAddressMode(desc.address_w));
  native.MipLODBias = desc.mip_lod_bias;
  native.ComparisonFunc = static_cast<D3D11_COMPARISON_FUNC>(kNativeD3DComparisonAlways);
  for (int channel = 0; channel < 4; ++channel) native.BorderColor[channel] = desc.border_color[channel];
  native.MinLOD = desc.min_lod;
  native.MaxLOD = desc.max_lod;
  // Thirteen 4-byte fields make 52 bytes, which shows there is no padding to upset the byte-wise
  // key. Floats are compared by their bits, so 0.0 and -0.0 give separate entries.
  static_assert(sizeof(D3D11_SAMPLER_DESC) == 52);
  std::string key = RawBytes(native);
  if (auto found = sampler_cache_.find(key); found != sampler_cache_.end()) return found->second.get();
  D3D11Ref<ID3D11SamplerState> state;
  CheckD3D11Result(device_->CreateSamplerState(&native, &state), "sampler creation");
  auto sampler = std::make_unique<D3D11Sampler>(std::move(state));
  D3D11Sampler* result = sampler.get();
  sampler_cache_.emplace(std::move(key), std::move(sampler));
  return result;
}

}  // namespace qel::native
