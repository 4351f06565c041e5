/*
 * Keeps one FidelityFX upscale context matched to a back end, a render size, a display size and a
 * format, and records upscales with it. Prepare comes first: it reuses the current context when
 * these values are unchanged, otherwise it retires the old one with its textures and builds a new
 * set. JitterOffset and Dispatch then work from the sizes, phase count and textures which that
 * left behind. Retired sets age by one per Prepare call, so releasing them depends on Prepare
 * being called regularly.
 */
#include "native_graphics/upscaler/native_fsr_upscaler.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "native_graphics/backend/d3d12/native_d3d12_raw_access.h"

namespace qel::native {
namespace {

// These must stay equal to the D3D12_RESOURCE_STATES and DXGI_FORMAT values, since they go to the
// back end as plain numbers.
constexpr std::uint32_t kD3D12NonPixelShaderResource = 0x40;
constexpr std::uint32_t kD3D12UnorderedAccess = 0x8;
constexpr std::uint32_t kDxgiR16G16B16A16Float = 10;
constexpr std::uint32_t kDxgiR16G16Float = 34;
constexpr std::uint32_t kDxgiR8Unorm = 61;
// Counted in Prepare calls, not in time: a set retired during one call starts at 16, drops to 15
// in the next and is destroyed in the sixteenth call after it.
constexpr std::uint32_t kRetiredCountdown = 16;

NativeBackendTextureDesc TextureDesc(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                     bool compute_writable) {
  NativeBackendTextureDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.sampled = true;
  desc.compute_writable = compute_writable;
  return desc;
}

}  // namespace

// The handle is taken by value, so the caller's copy keeps its old value and has to be cleared or
// dropped by the caller, as Reset does.
void DestroyNativeFfxContext(const NativeFidelityFxApi& api, NativeFfxContext context) {
  if (!context || !api.Loaded()) return;
  api.Require()->destroy_context(&context, nullptr);
}

NativeFsrUpscaler::NativeFsrUpscaler(const NativeFidelityFxApi* api) : api_(api) {}

// Destroys the current context and then the retired ones whatever their countdown, so no work
// using them may still be pending. Each retired context goes before its textures, which are
// released by the clear.
NativeFsrUpscaler::~NativeFsrUpscaler() {
  Reset();
  for (NativeFsrRetiredContext& retired : retired_) DestroyNativeFfxContext(Api(), retired.context);
  retired_.clear();
}

const NativeFidelityFxApi& NativeFsrUpscaler::Api() const { return api_ ? *api_ : NativeFidelityFx(); }

void NativeFsrUpscaler::AgeRetired() {
  for (NativeFsrRetiredContext& retired : retired_) {
    if (retired.countdown > 0) --retired.countdown;
  }
  // Destroys the context inside the predicate, just before erase_if drops the entry and with it
  // the retired textures.
  std::erase_if(retired_, [this](NativeFsrRetiredContext& retired) {
    if (retired.countdown != 0) return false;
    DestroyNativeFfxContext(Api(), retired.context);
    ++counters_.retired_destroyed;
    return true;
  });
}

bool NativeFsrUpscaler::Prepare(NativeRenderBackend& backend, std::uint32_t render_width, std::uint32_t render_height,
                                std::uint32_t display_width, std::uint32_t display_height, std::uint32_t format,
                                std::string* error) {
  const auto fail = [error](std::string reason) {
    if (error) *error = std::move(reason);
    return false;
  };
  // Cleared before any return, so Fresh() is true only when the latest Prepare call created a
  // context.
  fresh_ = false;
  // Runs ahead of the reuse check, so retired sets also age on calls that change nothing, and
  // ahead of the retirement below, so a new entry keeps its full countdown.
  AgeRetired();
  if (context_ && backend_ == &backend && render_width_ == render_width && render_height_ == render_height &&
      display_width_ == display_width && display_height_ == display_height && format_ == format) {
    return true;
  }
  NativeD3D12RawAccess* raw = backend.RawAccess();
  if (!raw) return fail("the scene backend " + std::string(backend.Name()) + " has no D3D12 raw access");
  if (render_width == 0 || render_height == 0 || display_width == 0 || display_height == 0) {
    return fail("empty scene");
  }
  // One axis is enough to refuse: 1920x720 into 1280x720 fails, while equal sizes pass. All checks
  // up to here and the two below leave an existing context and its recorded values untouched.
  if (render_width > display_width || render_height > display_height) {
    return fail("render size above the display size");
  }
  const NativeFidelityFxApi& api = Api();
  if (!api.Loaded()) return fail(api.Reason());
  if (!api.HasUpscaler(raw->Device())) return fail("the FidelityFX DLL offers no upscaler");

  // The old context is parked rather than destroyed because frames already recorded with it may
  // still be executing on the GPU. Its textures move along and leave the members null; a holder of
  // the shared output keeps that texture alive beyond the countdown. With the context and sizes
  // cleared, a failed creation below leaves nothing that the reuse check could match, so the next
  // call tries again.
  if (context_) {
    retired_.push_back({context_, kRetiredCountdown, std::move(output_), std::move(reactive_mask_),
                        std::move(opaque_only_), std::move(zero_motion_vectors_)});
    context_ = nullptr;
    backend_ = nullptr;
    render_width_ = render_height_ = display_width_ = display_height_ = format_ = 0;
  }

  NativeFfxBackendD3D12 device_descriptor;
  device_descriptor.device = raw->Device();
  NativeFfxCreateUpscale create;
  // The device reaches the library through the descriptor chain, so both descriptors have to stay
  // alive until create_context returns.
  create.header.next = &device_descriptor.header;
  create.flags = kNativeFfxUpscaleFlags;
  create.max_render_size = {render_width, render_height};
  create.max_upscale_size = {display_width, display_height};
  create.message = NativeFfxMessageCallback;
  NativeFfxContext context = nullptr;
  const NativeFfxReturnCode created = api.Require()->create_context(&context, &create.header, nullptr);
  if (created != 0 || !context) return fail("ffxCreateContext(upscale) returned " + std::to_string(created));

  context_ = context;
  backend_ = &backend;
  render_width_ = render_width;
  render_height_ = render_height;
  display_width_ = display_width;
  display_height_ = display_height;
  format_ = format;
  ++counters_.contexts_created;
  fresh_ = true;
  provider_name_.clear();
  // Needs the context and both widths set above, and has to run before JitterOffset can be asked
  // for this size.
  QueryContext();
  try {
    CreateTextures(backend);
  } catch (const std::exception& failure) {
    // Without its textures the context is unusable, so it is destroyed at once; no dispatch has
    // been recorded with it, hence no countdown. The cleared members make the next Prepare start
    // over.
    Reset();
    return fail(failure.what());
  }
  return true;
}

// Each of the three queries may fail on its own without failing Prepare: the name stays empty, the
// memory reads 0, and the phase count falls back to the one computed from the two widths.
void NativeFsrUpscaler::QueryContext() {
  const NativeFfxEntryPoints& entries = *Api().Require();
  NativeFfxQueryProviderVersion version;
  if (entries.query(&context_, &version.header) == 0 && version.version_name) provider_name_ = version.version_name;

  NativeFfxGpuMemory memory;
  NativeFfxQueryGpuMemoryUsage usage;
  usage.usage = &memory;
  gpu_memory_ = entries.query(&context_, &usage.header) == 0 ? memory.total : 0;

  std::int32_t phases = 0;
  NativeFfxQueryJitterPhaseCount phase_query;
  phase_query.render_width = render_width_;
  phase_query.display_width = display_width_;
  phase_query.phase_count = &phases;
  // A successful query that reports zero or fewer phases counts as no answer, which keeps a
  // provider count positive.
  phases_from_provider_ = entries.query(&context_, &phase_query.header) == 0 && phases > 0;
  jitter_phase_count_ = phases_from_provider_ ? phases : NativeFsrJitterPhaseCount(render_width_, display_width_);
}

void NativeFsrUpscaler::CreateTextures(NativeRenderBackend& backend) {
  // Turns a null texture into an exception, which Prepare catches and reports as its error.
  const auto created = [](std::unique_ptr<NativeBackendTexture> texture) {
    if (!texture) throw std::runtime_error("FSR texture creation failed");
    return texture;
  };
  output_ = created(backend.CreateTexture(TextureDesc(display_width_, display_height_, kDxgiR16G16B16A16Float, true), {}));
  reactive_mask_ = created(backend.CreateTexture(TextureDesc(render_width_, render_height_, kDxgiR8Unorm, true), {}));
  opaque_only_ = created(backend.CreateTexture(TextureDesc(display_width_, display_height_, format_, false), {}));
  // Four bytes per texel for two 16-bit floats, where all bits zero means 0.0: 1280x720 takes
  // 3,686,400 bytes. The cast widens the product before it can overflow 32 bits.
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(render_width_) * render_height_ * 4, 0);
  zero_motion_vectors_ =
      created(backend.CreateTexture(TextureDesc(render_width_, render_height_, kDxgiR16G16Float, false), zeros));
}

NativeFsrPixelJitter NativeFsrUpscaler::JitterOffset(std::int32_t index) const {
  // The provider is asked only if it also supplied the phase count, so index and count belong to
  // the same sequence. If the query fails, the local formula continues with that same count.
  if (context_ && phases_from_provider_) {
    float x = 0.0f;
    float y = 0.0f;
    NativeFfxQueryJitterOffset query;
    query.index = index;
    query.phase_count = jitter_phase_count_;
    query.x = &x;
    query.y = &y;
    // The query takes a pointer to a mutable handle, which this const method cannot give for the
    // member, so it passes a copy.
    NativeFfxContext context = context_;
    if (Api().Require()->query(&context, &query.header) == 0) return {x, y};
  }
  return NativeFsrJitter(index, jitter_phase_count_);
}

void NativeFsrUpscaler::Dispatch(NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                                 const NativeFsrDispatchInputs& inputs) {
  // A context is tied to the device of the back end it was prepared on, so another back end is
  // refused even if it is otherwise valid.
  if (!context_ || backend_ != &backend) throw std::runtime_error("FSR dispatch without a prepared context");
  if (!inputs.colour || !inputs.depth) throw std::runtime_error("FSR dispatch needs colour and depth");
  if (!inputs.depth->Texture()) {
    throw std::runtime_error("FSR needs the scene depth sampled (qel_native_scene_depth_srv)");
  }
  NativeD3D12RawAccess* raw = backend.RawAccess();
  if (!raw) throw std::runtime_error("FSR dispatch on a backend without D3D12 raw access");

  NativeBackendTexture* motion = inputs.motion_vectors ? inputs.motion_vectors : zero_motion_vectors_.get();
  const bool reactive_pass = opaque_only_ && inputs.reactive;
  // States the pass needs for each resource. They have to agree with the states named in the
  // FidelityFX records below: compute read for the inputs, unordered access for the output and the
  // mask.
  std::vector<NativeD3D12RawUse> uses = {
      {inputs.colour, nullptr, kD3D12NonPixelShaderResource},
      {nullptr, inputs.depth, kD3D12NonPixelShaderResource},
      {motion, nullptr, kD3D12NonPixelShaderResource},
      {output_.get(), nullptr, kD3D12UnorderedAccess},
      {reactive_mask_.get(), nullptr, kD3D12UnorderedAccess},
  };
  if (reactive_pass) uses.push_back({opaque_only_.get(), nullptr, kD3D12NonPixelShaderResource});

  const NativeFfxEntryPoints& entries = *Api().Require();
  NativeFfxReturnCode reactive_code = 0;
  NativeFfxReturnCode upscale_code = 0;
  // Both return codes are captured by reference and examined only after RecordRaw has returned, so
  // the callback itself does not throw on a failed dispatch.
  raw->RecordRaw(recorder, uses, [&](NativeD3D12RawPass& pass) {
    void* const list = pass.CommandList();
    const NativeFfxResource reactive_mask =
        MakeNativeFfxResource(raw->TextureResource(*reactive_mask_), kNativeFfxStateUnorderedAccess);
    // Recorded ahead of the upscale on the same command list, because the upscale reads the mask
    // this writes.
    if (reactive_pass) {
      NativeFfxDispatchReactive reactive;
      reactive.command_list = list;
      reactive.opaque_only = MakeNativeFfxResource(raw->TextureResource(*opaque_only_), kNativeFfxStateComputeRead);
      reactive.colour_before_upscale =
          MakeNativeFfxResource(raw->TextureResource(*inputs.colour), kNativeFfxStateComputeRead);
      reactive.output_reactive = reactive_mask;
      reactive.render_size = {render_width_, render_height_};
      reactive.scale = 1.0f;
      reactive.cutoff_threshold = 0.2f;
      reactive.binary_value = 0.9f;
      reactive.flags = kNativeFfxReactiveFlags;
      reactive_code = entries.dispatch(&context_, &reactive.header);
    }
    NativeFfxDispatchUpscale upscale;
    upscale.command_list = list;
    upscale.colour = MakeNativeFfxResource(raw->TextureResource(*inputs.colour), kNativeFfxStateComputeRead);
    upscale.depth = MakeNativeFfxResource(raw->RenderTargetResource(*inputs.depth), kNativeFfxStateComputeRead);
    upscale.motion_vectors = MakeNativeFfxResource(raw->TextureResource(*motion), kNativeFfxStateComputeRead);
    upscale.exposure = MakeNativeFfxResource(nullptr, kNativeFfxStateComputeRead);
    // The mask is passed on only if it was generated in this call; otherwise a null resource keeps
    // stale contents out of the upscale.
    upscale.reactive = reactive_pass && reactive_code == 0 ? reactive_mask
                                                           : MakeNativeFfxResource(nullptr, kNativeFfxStateComputeRead);
    upscale.transparency_and_composition = MakeNativeFfxResource(nullptr, kNativeFfxStateComputeRead);
    upscale.output = MakeNativeFfxResource(raw->TextureResource(*output_), kNativeFfxStateUnorderedAccess);
    upscale.jitter_offset = {inputs.jitter_x, inputs.jitter_y};
    upscale.motion_vector_scale = {inputs.motion_vector_scale_x, inputs.motion_vector_scale_y};
    upscale.render_size = {render_width_, render_height_};
    upscale.upscale_size = {display_width_, display_height_};
    upscale.enable_sharpening = inputs.sharpness > 0.0f;
    // A sharpness of 1.5 becomes 1.0; zero or less also turns sharpening off above.
    upscale.sharpness = std::clamp(inputs.sharpness, 0.0f, 1.0f);
    // Milliseconds, kept between 0.1 and 200: a first frame with 0 is sent as 0.1, a stall of 500
    // as 200.
    upscale.frame_time_delta = std::clamp(inputs.frame_time_delta, 0.1f, 200.0f);
    upscale.pre_exposure = 1.0f;
    upscale.reset = inputs.reset;
    upscale.camera_near = inputs.camera.near_plane;
    upscale.camera_far = inputs.camera.far_plane;
    upscale.camera_fov_vertical = inputs.camera.vertical_fov;
    upscale.view_space_to_meters = 1.0f;
    upscale.flags = 0;
    upscale_code = entries.dispatch(&context_, &upscale.header);
  });
  // A failed mask pass is reported even though the upscale was recorded without it. The counters
  // below advance only when no dispatch failed.
  if (reactive_code != 0) {
    throw std::runtime_error("ffxDispatch(GENERATEREACTIVEMASK) returned " + std::to_string(reactive_code));
  }
  if (upscale_code != 0) throw std::runtime_error("ffxDispatch(upscale) returned " + std::to_string(upscale_code));
  ++counters_.dispatches;
  if (reactive_pass) ++counters_.reactive_dispatches;
  if (inputs.reset) ++counters_.reset_dispatches;
}

// Destroys the context immediately, without the countdown, so the GPU must be done with it.
// Retired sets and counters are left alone.
void NativeFsrUpscaler::Reset() {
  DestroyNativeFfxContext(Api(), context_);
  context_ = nullptr;
  output_.reset();
  reactive_mask_.reset();
  opaque_only_.reset();
  zero_motion_vectors_.reset();
  backend_ = nullptr;
  render_width_ = render_height_ = display_width_ = display_height_ = format_ = 0;
}

}  // namespace qel::native
