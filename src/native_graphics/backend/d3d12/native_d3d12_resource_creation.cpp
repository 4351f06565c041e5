// The creation slots of the Direct3D 12 back end: buffers, textures, render
// targets, queries, timestamp sets, pipelines, samplers and completions.

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_check.h"
#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache_d3d12.h"
#include "native_graphics/backend/d3d12/native_d3d12_root_signature.h"
#include "native_graphics/backend/native_d3d_common.h"
#include "native_graphics/backend/native_render_state.h"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace qel::native {

using Microsoft::WRL::ComPtr;

namespace {

// Leaves the page property and memory pool at zero, their unknown values, as Direct3D 12 requires
// for every heap type except a custom one.
D3D12_HEAP_PROPERTIES HeapOf(D3D12_HEAP_TYPE type) {
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = type;
  return heap;
}

// Direct3D 12 accepts a buffer only as a one-row, single-mip, single-sample, row-major resource.
// The format stays zero, which is also required, so just the byte size varies.
D3D12_RESOURCE_DESC BufferDesc(std::uint64_t size) {
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Width = size;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  return desc;
}

// A resource on a readback heap has to be created in the copy-destination state and must stay in
// it, so no transitions may be recorded for this buffer. The step text names the operation when
// the result check fails.
ComPtr<ID3D12Resource> CreateReadbackBuffer(ID3D12Device* device, std::uint64_t size, const char* step) {
  const D3D12_HEAP_PROPERTIES heap = HeapOf(D3D12_HEAP_TYPE_READBACK);
  const D3D12_RESOURCE_DESC desc = BufferDesc(size);
  ComPtr<ID3D12Resource> buffer;
  CheckD3D12Result(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST,
                                                   nullptr, IID_PPV_ARGS(&buffer)),
                   step);
  return buffer;
}

// The two formats that replace the requested one when a depth target is also sampled: one for the
// resource itself, one for its shader view.
struct DepthSampledFormats {
  std::uint32_t resource = 0;
  std::uint32_t view = 0;
};

// Maps a depth format to the pair needed for sampling. For example, 45 yields a resource created
// as 44 and a shader view of 46, while the depth view keeps 45. A format outside the three cases
// throws, so a sampled depth target is refused before anything is allocated.
DepthSampledFormats SampledDepthFormats(std::uint32_t format) {
  switch (format) {
    case 20: return {19, 21};
    case 45: return {44, 46};
    case 40: return {39, 41};
    default: throw std::runtime_error(fmt::format("depth format {} has no sampled form", format));
  }
}

// Copies a value's raw bytes into an array that can serve as a map key. Equality is therefore
// bytewise: 0.0 and -0.0 give different keys, and a type with padding would need that padding set
// to a fixed value. The assertion stops N from differing from the size of T.
template <std::size_t N, typename T>
std::array<std::uint8_t, N> BytesOf(const T& value) {
  static_assert(sizeof(T) == N);
  std::array<std::uint8_t, N> bytes{};
  std::memcpy(bytes.data(), &value, N);
  return bytes;
}

}  // namespace

// Tries the buffer pool when the caller allows it and a pool exists, then falls back to a
// committed resource if that gave nothing. Both routes are tracked from the common state, so an
// allocation from the pool has to be in that state too.
std::unique_ptr<D3D12Buffer> D3D12Backend::CreateBufferResource(const NativeBackendBufferDesc& desc, bool pooled) {
  ComPtr<ID3D12Resource> resource;
  if (pooled && buffer_pool_) resource = buffer_pool_->Allocate(desc.size);
  bool committed = false;
  if (!resource) {
    const D3D12_HEAP_PROPERTIES heap = HeapOf(D3D12_HEAP_TYPE_DEFAULT);
    const D3D12_RESOURCE_DESC resource_desc = BufferDesc(desc.size);
    CheckD3D12Result(device_->Device()->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &resource_desc,
                                                                D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                                IID_PPV_ARGS(&resource)),
                     "buffer creation");
    committed = true;
  }
  auto buffer = std::make_unique<D3D12Buffer>(TrackedResource(std::move(resource), D3D12_RESOURCE_STATE_COMMON,
                                                              device_.get()),
                                              desc.size, desc.dynamic);
  // Counted after the wrapper exists, so neither a pool allocation nor a failed creation raises
  // the number.
  if (committed) ++buffers_committed_;
  return buffer;
}

// Refusals come before creation and counting, so a refused buffer is never
// counted; a dynamic buffer's contents are checked here rather than at the
// upload, which would otherwise fail at a later BeginFrame.
std::unique_ptr<NativeBackendBuffer> D3D12Backend::CreateBuffer(const NativeBackendBufferDesc& desc,
                                                                NativeByteSpan initial) {
  if (desc.size == 0) throw std::runtime_error("a zero-byte buffer cannot be created");
  if (initial.size() > desc.size) throw std::runtime_error("initial buffer contents are larger than the buffer");
  if (desc.dynamic && !initial.empty() && initial.size() != desc.size) {
    throw std::runtime_error(fmt::format(
        "a dynamic buffer is updated whole or not at all; this update covers {} of {} bytes at offset 0",
        initial.size(), desc.size));
  }
  // The pool is used just for non-dynamic buffers whose initial contents fill them completely.
  // With a size of 256, 256 initial bytes qualify, while 128 bytes or none lead to a committed
  // resource.
  std::unique_ptr<D3D12Buffer> buffer = CreateBufferResource(desc, !desc.dynamic && initial.size() == desc.size);
  if (!initial.empty()) {
    // With a frame open, the upload goes at once onto the first recorder's list. Otherwise there
    // is no list to record on, so the upload is queued.
    if (frame_open_) {
      RecordD3D12BufferUpdate(*recorders_.front(), *buffer, 0, initial);
    } else {
      // The contents are copied because the span only borrows the caller's memory, which may be
      // gone by the time the queued upload is recorded.
      pending_buffers_.push_back({buffer->Liveness(), buffer->Tracked().resource, buffer->Tracked().state,
                                  std::vector<std::uint8_t>(initial.begin(), initial.end())});
    }
  }
  ++buffers_;
  buffer_bytes_ += desc.size;
  return buffer;
}

// Creates the resource, checks the contents against it, and only then takes a descriptor and
// builds the view. A refusal over the contents therefore uses up no descriptor, and the local
// ComPtr releases the resource. The texture counters change last, once nothing more can throw.
std::unique_ptr<NativeBackendTexture> D3D12Backend::CreateTexture(const NativeBackendTextureDesc& desc,
                                                                  NativeByteSpan initial) {
  const std::uint32_t samples = desc.sample_count == 0 ? 1 : desc.sample_count;
  if (desc.compute_writable && samples > 1) throw std::runtime_error("a multisampled texture cannot be written by compute");
  // A cube has six faces whatever array_layers says. For other textures zero means one, so
  // array_layers of 0 and 1 both give a plain 2D texture, and 4 gives an array.
  const std::uint32_t layers = desc.cube ? 6 : (desc.array_layers == 0 ? 1 : desc.array_layers);
  const std::uint32_t mips = desc.mip_levels == 0 ? 1 : desc.mip_levels;
  D3D12_RESOURCE_DESC resource_desc{};
  resource_desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  resource_desc.Width = desc.width;
  resource_desc.Height = desc.height;
  resource_desc.DepthOrArraySize = static_cast<UINT16>(layers);
  resource_desc.MipLevels = static_cast<UINT16>(mips);
  resource_desc.Format = static_cast<DXGI_FORMAT>(desc.format);
  resource_desc.SampleDesc.Count = 1;
  resource_desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  resource_desc.Flags = desc.compute_writable ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : D3D12_RESOURCE_FLAG_NONE;
  const D3D12_HEAP_PROPERTIES heap = HeapOf(D3D12_HEAP_TYPE_DEFAULT);
  ID3D12Device* device = device_->Device();
  ComPtr<ID3D12Resource> resource;
  const HRESULT created = device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &resource_desc,
                                                          D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                          IID_PPV_ARGS(&resource));
  // Device removal is handled ahead of the general check because its report needs the device as
  // well as the result code.
  if (IsD3D12DeviceRemovedResult(created)) ThrowD3D12DeviceRemoved(device, "texture creation");
  CheckD3D12Result(created, "texture creation");
  // Too-short contents could never be uploaded: refuse them now.
  if (!initial.empty()) CheckD3D12TextureContents(D3D12TextureContentsNeeded(device, resource.Get()), initial.size());

  // Shared ownership lets the texture hold the same tracked state that is used below for the view
  // and the queued upload.
  auto tracked = std::make_shared<TrackedResource>(std::move(resource), D3D12_RESOURCE_STATE_COMMON, device_.get());
  const D3D12_CPU_DESCRIPTOR_HANDLE view = view_heap_->Allocate();
  D3D12_SHADER_RESOURCE_VIEW_DESC view_desc{};
  view_desc.Format = static_cast<DXGI_FORMAT>(desc.format);
  view_desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  // The cube test must come first: a cube has six layers and would otherwise match the array case
  // and get a view that shaders cannot sample as a cube.
  if (desc.cube) {
    view_desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
    view_desc.TextureCube.MipLevels = mips;
  } else if (layers > 1) {
    view_desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
    view_desc.Texture2DArray.MipLevels = mips;
    view_desc.Texture2DArray.ArraySize = layers;
  } else {
    view_desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    view_desc.Texture2D.MipLevels = mips;
  }
  device->CreateShaderResourceView(tracked->resource.Get(), &view_desc, view);
  auto texture = std::make_unique<D3D12Texture>(tracked, desc.width, desc.height, view, view_heap_.get());
  if (!initial.empty()) {
    if (frame_open_) {
      RecordD3D12TextureContents(*recorders_.front(), *texture, initial);
    } else {
      // As for buffers, the bytes are copied so that the queued upload does not depend on the
      // caller's span after this call returns.
      pending_textures_.push_back({texture->Liveness(), tracked->resource, tracked->state,
                                   std::vector<std::uint8_t>(initial.begin(), initial.end())});
    }
  }
  ++textures_;
  // Adds the bytes supplied by the caller, so a texture created without contents adds nothing
  // here.
  texture_bytes_ += initial.size();
  return texture;
}

// Creates a colour or depth target with its target view and, if asked for, a shader view of the
// same resource. Unsupported combinations are refused before any allocation. The resource has one
// layer and one mip level, and a sample_count of zero means one.
std::unique_ptr<NativeBackendRenderTarget> D3D12Backend::CreateRenderTarget(const NativeBackendTextureDesc& desc) {
  const std::uint32_t samples = desc.sample_count == 0 ? 1 : desc.sample_count;
  if (samples > 1 && desc.sampled) {
    throw std::runtime_error("a multisampled target cannot be sampled directly; resolve it into a texture");
  }
  if (desc.compute_writable && (desc.depth || samples > 1)) {
    throw std::runtime_error("only a single-sampled colour target can be written by compute");
  }
  std::uint32_t resource_format = desc.format;
  std::uint32_t view_format = desc.format;
  // A depth resource read by shaders needs a format that both its depth view and its shader view
  // can reinterpret, so resource and shader view formats part ways here. An unsampled depth target
  // and every colour target keep desc.format for all uses.
  if (desc.depth && desc.sampled) {
    const DepthSampledFormats formats = SampledDepthFormats(desc.format);
    resource_format = formats.resource;
    view_format = formats.view;
  }
  D3D12_RESOURCE_DESC resource_desc{};
  resource_desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  resource_desc.Width = desc.width;
  resource_desc.Height = desc.height;
  resource_desc.DepthOrArraySize = 1;
  resource_desc.MipLevels = 1;
  resource_desc.Format = static_cast<DXGI_FORMAT>(resource_format);
  resource_desc.SampleDesc.Count = samples;
  resource_desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  resource_desc.Flags = desc.depth ? D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL : D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  if (desc.compute_writable) resource_desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
  D3D12_CLEAR_VALUE clear{};
  // The clear value has to name the format of the target view, not resource_format, which may be
  // the replacement chosen for sampling. Colour targets keep a zero clear colour, and depth
  // targets take their depth from the description with stencil 0.
  clear.Format = static_cast<DXGI_FORMAT>(desc.format);
  if (desc.depth) {
    clear.DepthStencil.Depth = desc.clear_depth;
    clear.DepthStencil.Stencil = 0;
  }
  // The resource starts in the state its first use as a target needs, and the same value goes to
  // the tracker. The two must agree, or the first recorded transition would name a wrong previous
  // state.
  const std::uint32_t initial_state = desc.depth ? D3D12_RESOURCE_STATE_DEPTH_WRITE : D3D12_RESOURCE_STATE_RENDER_TARGET;
  const D3D12_HEAP_PROPERTIES heap = HeapOf(D3D12_HEAP_TYPE_DEFAULT);
  ID3D12Device* device = device_->Device();
  ComPtr<ID3D12Resource> resource;
  CheckD3D12Result(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &resource_desc,
                                                   static_cast<D3D12_RESOURCE_STATES>(initial_state), &clear,
                                                   IID_PPV_ARGS(&resource)),
                   "render target creation");
  auto tracked = std::make_shared<TrackedResource>(std::move(resource), initial_state, device_.get());

  // Depth and colour views come from different heaps. The slot must be freed to the heap it came
  // from, so this reference serves the allocation, the error path and the finished target.
  D3D12SharedDescriptorHeap& target_heap = desc.depth ? *dsv_heap_ : *rtv_heap_;
  const D3D12_CPU_DESCRIPTOR_HANDLE view = target_heap.Allocate();
  std::unique_ptr<D3D12RenderTarget> target;
  try {
    if (desc.depth) {
      D3D12_DEPTH_STENCIL_VIEW_DESC dsv{};
      dsv.Format = static_cast<DXGI_FORMAT>(desc.format);
      dsv.ViewDimension = samples > 1 ? D3D12_DSV_DIMENSION_TEXTURE2DMS : D3D12_DSV_DIMENSION_TEXTURE2D;
      device->CreateDepthStencilView(tracked->resource.Get(), &dsv, view);
    } else {
      D3D12_RENDER_TARGET_VIEW_DESC rtv{};
      rtv.Format = static_cast<DXGI_FORMAT>(desc.format);
      rtv.ViewDimension = samples > 1 ? D3D12_RTV_DIMENSION_TEXTURE2DMS : D3D12_RTV_DIMENSION_TEXTURE2D;
      device->CreateRenderTargetView(tracked->resource.Get(), &rtv, view);
    }
    std::unique_ptr<D3D12Texture> sampled;
    // The sampled view shares the tracked resource with the target, so a transition made through
    // one is seen by the other. Multisampled targets were refused above when sampling was asked
    // for, which is why a plain 2D view is enough.
    if (desc.sampled) {
      const D3D12_CPU_DESCRIPTOR_HANDLE texture_view = view_heap_->Allocate();
      D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
      srv.Format = static_cast<DXGI_FORMAT>(view_format);
      srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
      srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
      srv.Texture2D.MipLevels = 1;
      device->CreateShaderResourceView(tracked->resource.Get(), &srv, texture_view);
      sampled = std::make_unique<D3D12Texture>(tracked, desc.width, desc.height, texture_view, view_heap_.get());
    }
    target = std::make_unique<D3D12RenderTarget>(tracked, std::move(sampled), desc.width, desc.height, desc.depth,
                                                 view, &target_heap);
  } catch (...) {
    target_heap.Free(view);
    throw;
  }
  return target;
}

// One sample is accepted without asking the device, and counts other than 1, 2 and 4 are rejected
// the same way, so 8 is false even where the hardware offers it. For 2 and 4 the device must
// report at least one quality level, and a failed query counts as unsupported.
bool D3D12Backend::SupportsSampleCount(std::uint32_t format, std::uint32_t sample_count) {
  if (sample_count == 1) return true;
  if (sample_count != 2 && sample_count != 4) return false;
  D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels{};
  levels.Format = static_cast<DXGI_FORMAT>(format);
  levels.SampleCount = sample_count;
  levels.Flags = D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE;
  const HRESULT result =
      device_->Device()->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels, sizeof(levels));
  return SUCCEEDED(result) && levels.NumQualityLevels >= 1;
}

// Each query gets its own one-entry heap and a readback buffer of 8 bytes, the size of one
// resolved occlusion or timestamp result. Kinds with a value above 1 throw before anything is
// created.
std::unique_ptr<NativeBackendQuery> D3D12Backend::CreateQuery(NativeBackendQueryKind kind) {
  if (static_cast<std::uint32_t>(kind) > 1) {
    throw std::runtime_error("D3D12 timestamp domains use the command queue frequency");
  }
  ID3D12Device* device = device_->Device();
  D3D12_QUERY_HEAP_DESC heap_desc{};
  heap_desc.Type = kind == NativeBackendQueryKind::Occlusion ? D3D12_QUERY_HEAP_TYPE_OCCLUSION
                                                             : D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
  heap_desc.Count = 1;
  ComPtr<ID3D12QueryHeap> heap;
  CheckD3D12Result(device->CreateQueryHeap(&heap_desc, IID_PPV_ARGS(&heap)), "query heap creation");
  ComPtr<ID3D12Resource> readback = CreateReadbackBuffer(device, 8, "query readback creation");
  return std::make_unique<D3D12Query>(*device_, std::move(heap), std::move(readback), kind);
}

// The cast confirms that the query belongs to this back end before its Direct3D 12 members are
// touched. A foreign query throws, so a false result comes only from the read itself.
bool D3D12Backend::ReadQuery(NativeBackendQuery& query, NativeWritableByteSpan result) {
  auto* own = dynamic_cast<D3D12Query*>(&query);
  if (own == nullptr) throw std::runtime_error("a query of another backend cannot be read here");
  return ReadD3D12Query(*device_, *own, result);
}

// Returns ticks per second for this device's queue. At 10,000,000 a difference of 10,000 ticks is
// one millisecond.
std::uint64_t D3D12Backend::TimestampFrequency() {
  UINT64 frequency = 0;
  CheckD3D12Result(device_->Queue()->GetTimestampFrequency(&frequency), "timestamp frequency query");
  return frequency;
}

// One heap and one readback buffer hold the whole set, with 8 bytes for each timestamp.
std::unique_ptr<NativeBackendTimestamps> D3D12Backend::CreateTimestamps(std::uint32_t count) {
  if (count == 0) throw std::runtime_error("an empty timestamp set cannot be created");
  ID3D12Device* device = device_->Device();
  D3D12_QUERY_HEAP_DESC heap_desc{};
  heap_desc.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
  heap_desc.Count = count;
  ComPtr<ID3D12QueryHeap> heap;
  CheckD3D12Result(device->CreateQueryHeap(&heap_desc, IID_PPV_ARGS(&heap)), "timestamp heap creation");
  ComPtr<ID3D12Resource> readback =
      CreateReadbackBuffer(device, static_cast<std::uint64_t>(count) * 8, "timestamp readback creation");
  return std::make_unique<D3D12Timestamps>(*device_, std::move(heap), std::move(readback), count);
}

// As with queries, a set from another back end throws instead of returning false. The range given
// by first and values is passed on unchecked to the reader.
bool D3D12Backend::ReadTimestamps(NativeBackendTimestamps& timestamps, std::uint32_t first,
                                  std::span<std::uint64_t> values) {
  auto* own = dynamic_cast<D3D12Timestamps*>(&timestamps);
  if (own == nullptr) throw std::runtime_error("a timestamp set of another backend cannot be read here");
  return ReadD3D12Timestamps(*device_, *own, first, values);
}

// Returns the existing pipeline for an equal request, or checks both shaders, acquires the state
// object and stores a new wrapper. The map keeps ownership, so callers get a borrowed pointer and
// must not delete it.
NativeBackendPipeline* D3D12Backend::CreatePipeline(const NativeBackendPipelineDesc& desc) {
  const std::uint32_t primitive_topology = NativePrimitiveTopology(desc.topology);
  std::vector<NativeD3D12InputElement> elements;
  const NativeD3D12PipelineRequest request = MakeNativeD3D12PipelineRequest(desc, elements);
  // The key is the request prefix followed by the four topology bytes, with any remainder left
  // zero so that equal requests compare equal. The prefix may take at most 96 of the 100 bytes; a
  // larger one would make the second copy run past the array.
  std::array<std::uint8_t, 100> key{};
  const NativeD3D12RequestPrefixBytes prefix = NativeD3D12RequestPrefixBytesOf(request.prefix);
  std::memcpy(key.data(), prefix.data(), prefix.size());
  // The exact topology is part of the key because it is stored in the wrapper. Two requests with
  // equal prefixes but different topologies must not share one.
  std::memcpy(key.data() + prefix.size(), &primitive_topology, sizeof(primitive_topology));
  if (auto found = pipelines_.find(key); found != pipelines_.end()) {
    ++pipeline_map_hits_;
    return found->second.get();
  }
  const NativeBlendRasterDesc state = TranslateGuestBlendRasterState(desc.render_state);
  const NativeShaderSlotUse vertex =
      CheckShaderAgainstRootSignature(desc.vertex_shader, 0, fmt::format("vertex shader {}", desc.vertex_shader_key));
  const NativeShaderSlotUse pixel =
      CheckShaderAgainstRootSignature(desc.pixel_shader, 1, fmt::format("pixel shader {}", desc.pixel_shader_key));
  ID3D12PipelineState* object = AcquireNativeD3D12PipelineState(*pipeline_cache_, request);
  // The map entry is made only after the shader checks and the state object have succeeded.
  // Indexing earlier would leave an empty entry behind on a throw, and the lookup above would then
  // return null for the same request.
  auto& pipeline = pipelines_[key];
  if (!pipeline) {
    pipeline = std::make_unique<D3D12Pipeline>(object, static_cast<D3D_PRIMITIVE_TOPOLOGY>(primitive_topology),
                                               state.uses_blend_factor != 0, state.replicate_blend_alpha != 0);
  }
  if (pipeline->description_hash == 0) pipeline->SetDescription(desc);
  // The masks record which slots the two shaders use, as found by the checks above. The valid flag
  // is set last, after all four are filled in.
  if (!pipeline->slot_masks_valid) {
    pipeline->vertex_constant_mask = vertex.constant_buffers;
    pipeline->pixel_constant_mask = pixel.constant_buffers;
    pipeline->pixel_texture_mask = pixel.textures;
    pipeline->pixel_sampler_mask = pixel.samplers;
    pipeline->slot_masks_valid = true;
  }
  return pipeline.get();
}

// Translates the description first and looks it up afterwards, so descriptions that differ only in
// ways the translation drops share one sampler. The map owns the result and the caller borrows it.
NativeBackendSampler* D3D12Backend::CreateSampler(const NativeSamplerDesc& desc) {
  D3D12_SAMPLER_DESC sampler{};
  sampler.AddressU = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(NativeD3DAddressMode(desc.address_u));
  sampler.AddressV = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(NativeD3DAddressMode(desc.address_v));
  sampler.AddressW = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(NativeD3DAddressMode(desc.address_w));
  const std::uint32_t filter = NativeD3DSamplerFilter(desc);
  sampler.Filter = static_cast<D3D12_FILTER>(filter);
  sampler.MipLODBias = desc.mip_lod_bias;
  // Only filter 0x55 uses the requested anisotropy. There 0 becomes 16 and 8 stays 8, while any
  // other filter gets 1 whatever was requested, which also keeps unused values from producing
  // separate map entries.
  sampler.MaxAnisotropy = filter == 0x55 ? (desc.max_anisotropy == 0 ? 16 : desc.max_anisotropy) : 1;
  sampler.ComparisonFunc = static_cast<D3D12_COMPARISON_FUNC>(kNativeD3DComparisonAlways);
  for (int i = 0; i < 4; ++i) sampler.BorderColor[i] = desc.border_color[i];
  sampler.MinLOD = desc.min_lod;
  sampler.MaxLOD = desc.max_lod;
  // Every field was written or zeroed above, so the bytes are a dependable key. A new key yields
  // an empty entry, which the next line fills.
  auto& entry = samplers_[BytesOf<sizeof(D3D12_SAMPLER_DESC)>(sampler)];
  if (!entry) entry = std::make_unique<D3D12Sampler>(sampler);
  return entry.get();
}

// Creates the fence on first use and queues a signal with the next value. Values start at 1, since
// the fence itself starts at 0 and a wait for 0 would already be satisfied.
std::uint64_t D3D12Backend::SignalCompletionFence() {
  if (!completion_fence_) {
    CheckD3D12Result(device_->Device()->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&completion_fence_)),
                     "completion fence creation");
  }
  // Stops before the largest 64-bit value would be signalled. Direct3D 12 reports that value as
  // the completed one after device removal, so it cannot also mark ordinary work.
  if (completion_value_ == ~std::uint64_t{0} - 1) throw std::runtime_error("D3D12 completion fence exhausted");
  const std::uint64_t value = completion_value_ + 1;
  CheckD3D12Result(device_->Queue()->Signal(completion_fence_.Get(), value), "completion fence signal");
  // Advanced only after the signal has passed its check, so completion_value_ stays the last value
  // successfully queued.
  completion_value_ = value;
  return value;
}

// Refused while a frame is open: its lists have not reached the queue, so the signal could
// complete before they run. The pool gets one callback that builds a completion and one that gives
// an existing completion the new value.
std::shared_ptr<NativeBackendCompletion> D3D12Backend::CreateCompletion() {
  if (frame_open_) throw std::runtime_error("D3D12 completion requires submitted command lists");
  const std::uint64_t value = SignalCompletionFence();
  return completion_pool_.Take([&] { return std::make_shared<D3D12Completion>(completion_fence_, value); },
                               [value](D3D12Completion& completion) { completion.Reuse(value); });
}

bool D3D12Backend::WaitForSubmittedWork(std::uint32_t timeout_ms) {
  // The queue runs the signal after everything submitted before it; an open
  // frame's lists are not on the queue.
  const std::uint64_t value = SignalCompletionFence();
  // Avoids creating an event when the queue has already caught up.
  if (completion_fence_->GetCompletedValue() >= value) return true;
  const std::unique_ptr<void, decltype(&CloseHandle)> event(CreateEventW(nullptr, FALSE, FALSE, nullptr),
                                                            &CloseHandle);
  if (!event) return false;
  CheckD3D12Result(completion_fence_->SetEventOnCompletion(value, event.get()), "completion fence event");
  // False means a timeout or failed wait here, or a failed event creation above. A timeout cancels
  // nothing: the signal stays queued, and a later call queues a higher value of its own.
  return WaitForSingleObject(event.get(), timeout_ms) == WAIT_OBJECT_0;
}

}  // namespace qel::native
