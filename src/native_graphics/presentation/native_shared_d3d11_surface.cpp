/*
 * Carries a composed image from one D3D11 device to a back end that draws it into a window. On the
 * producing side, Ensure makes a shareable texture and fence, Signal raises the fence behind the
 * recorded drawing, and Frame bundles the handles, fence value and size. On the consuming side,
 * Present opens that texture, imports the fence at the given value, and has DrawFitted record one
 * letterboxed triangle before presenting. Signal has to come before Frame, because Frame reports
 * the last value signalled.
 */
#include "native_graphics/presentation/native_shared_d3d11_surface.h"

#include <d3d11_4.h>
#include <d3dcompiler.h>
#include <dxgi1_2.h>

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace qel::native {
namespace {

// Has to agree with the format Ensure gives the texture, because Frame reports this number to the
// consumer that opens it.
constexpr std::uint32_t kRgba8 = 28;  // DXGI_FORMAT_R8G8B8A8_UNORM
constexpr std::uint32_t kRgb32Float = 6;  // DXGI_FORMAT_R32G32B32_FLOAT

// The triangle covers the whole target; the pixel shader shows the image
// only inside the fitted rectangle, so the bars stay black on every side
// rather than repeating the image's edge texels where the triangle overhangs.
constexpr char kFitSource[] = R"(cbuffer Fit : register(b0) { float2 scale; float2 pad; };
Texture2D image : register(t0);
SamplerState filtering : register(s0);
struct Varying { float4 position : SV_POSITION; float2 uv : TEXCOORD0; };
Varying VS(float3 position : POSITION) {
  Varying output;
  output.position = float4(position.xy, 0.0, 1.0);
  float2 fitted = position.xy / scale;
  output.uv = float2(fitted.x * 0.5 + 0.5, 0.5 - fitted.y * 0.5);
  return output;
}
float4 PS(Varying input) : SV_TARGET {
  float2 reach = abs(input.uv - 0.5);
  float inside = saturate((0.5 - max(reach.x, reach.y)) * 65536.0);
  return float4(image.Sample(filtering, input.uv).rgb * inside, 1.0);
}
)";

// Corners (-1,-1), (3,-1) and (-1,3): the long edge runs through (1,1), so the clip square is just
// covered by one triangle with no diagonal seam.
constexpr std::array<float, 9> kTriangle = {-1.0f, -1.0f, 0.0f, 3.0f, -1.0f, 0.0f, -1.0f, 3.0f, 0.0f};

// Clearing the handle after closing makes a second call do nothing, which Release relies on when
// it runs again after a failed Ensure and in the destructor.
void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

// The ComPtr members would let go by themselves, but the two NT handles are plain values that need
// CloseHandle.
NativeSharedD3D11Surface::~NativeSharedD3D11Surface() { Release(); }

bool NativeSharedD3D11Surface::Ensure(ID3D11Device& device, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return false;
  // Size alone decides reuse. `device` is not compared with the one that made the texture, so
  // Release has to run before the surface moves to another device.
  if (texture_ && width == width_ && height == height_) {
    return texture_handle_ != nullptr && fence_handle_ != nullptr;
  }
  // CreateSharedHandle writes over the handle members without closing them, so the old pair must
  // be closed before new ones are made.
  Release();
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  // An NT handle needs the NTHANDLE flag together with a sharing flag. Plain SHARED brings no
  // keyed mutex, so the fence is what orders the two devices' access.
  desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
  Microsoft::WRL::ComPtr<IDXGIResource1> resource;
  Microsoft::WRL::ComPtr<ID3D11Device5> device5;
  // Each step uses what an earlier one made, and && stops at the first failure. A device without
  // ID3D11Device5 fails at the query, after the texture and its handle already exist, so the
  // failure path has to release them.
  const bool made =
      SUCCEEDED(device.CreateTexture2D(&desc, nullptr, &texture_)) &&
      SUCCEEDED(device.CreateRenderTargetView(texture_.Get(), nullptr, &view_)) &&
      SUCCEEDED(texture_.As(&resource)) &&
      SUCCEEDED(resource->CreateSharedHandle(nullptr, DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE,
                                             nullptr, &texture_handle_)) &&
      SUCCEEDED(device.QueryInterface(IID_PPV_ARGS(&device5))) &&
      SUCCEEDED(device5->CreateFence(0, D3D11_FENCE_FLAG_SHARED, IID_PPV_ARGS(&fence_))) &&
      SUCCEEDED(fence_->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &fence_handle_));
  if (!made) {
    Release();
    return false;
  }
  // Set only on success, so a recorded size always belongs to a complete surface.
  width_ = width;
  height_ = height;
  return true;
}

void NativeSharedD3D11Surface::Signal(ID3D11DeviceContext& context) {
  if (!fence_) return;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext4> context4;
  if (FAILED(context.QueryInterface(IID_PPV_ARGS(&context4)))) return;
  // With 7 signalled last, this queues 8. If queuing fails the member stays at 7, and the next
  // call tries 8 again.
  const std::uint64_t value = last_signalled_ + 1;
  // A value that was never queued must not be handed to a waiter.
  if (FAILED(context4->Signal(fence_.Get(), value))) return;
  last_signalled_ = value;
  // The signal is only a command in the context's buffer. Without the flush it could stay there
  // while the consumer waits for the value.
  context4->Flush();
}

// A device that has already opened the texture holds its own reference, so closing the handle here
// does not take the image away from it.
void NativeSharedD3D11Surface::Release() {
  CloseIfOpen(texture_handle_);
  CloseIfOpen(fence_handle_);
  view_.Reset();
  texture_.Reset();
  fence_.Reset();
  width_ = 0;
  height_ = 0;
}

// The handles are lent, not duplicated: Release, or Ensure with another size, closes them, so a
// consumer must open them before that.
NativeCrossDeviceFrame NativeSharedD3D11Surface::Frame() const {
  NativeCrossDeviceFrame frame{};
  if (texture_handle_ == nullptr || fence_handle_ == nullptr) return frame;
  frame.texture_handle = texture_handle_;
  frame.fence_handle = fence_handle_;
  // After a resize, Signal must run before this value is handed on: the new fence starts at 0
  // while the member may still say 41, and a wait for 41 would last until the next signal.
  frame.fence_value = last_signalled_;
  frame.width = width_;
  frame.height = height_;
  frame.format = kRgba8;
  return frame;
}

NativeFitScale ComputeFitScale(std::uint32_t image_width, std::uint32_t image_height, std::uint32_t window_width,
                               std::uint32_t window_height) {
  // The default scale of 1 by 1 avoids a division by zero here and in the vertex shader, which
  // divides by the scale.
  if (image_width == 0 || image_height == 0 || window_width == 0 || window_height == 0) return {};
  const float image = static_cast<float>(image_width) / static_cast<float>(image_height);
  const float window = static_cast<float>(window_width) / static_cast<float>(window_height);
  // A wider image fills the width: 1920x1080 in 1000x1000 gives {1, 0.5625}, with bars above and
  // below. A narrower one fills the height: 800x600 in 1600x900 gives {0.75, 1}, with bars left
  // and right.
  if (image > window) return {1.0f, window / image};
  return {image / window, 1.0f};
}

std::vector<std::uint8_t> CompileFitShader(const char* entry, const char* profile) {
  Microsoft::WRL::ComPtr<ID3DBlob> code;
  Microsoft::WRL::ComPtr<ID3DBlob> errors;
  // The size leaves out the literal's terminating null, which is not part of the HLSL text.
  const HRESULT result = D3DCompile(kFitSource, sizeof(kFitSource) - 1, nullptr, nullptr, nullptr, entry, profile, 0,
                                    0, &code, &errors);
  if (FAILED(result) || !code) {
    std::string text = "?";
    if (errors && errors->GetBufferSize() > 0) {
      text.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
      while (!text.empty() && text.back() == '\0') text.pop_back();
    }
    throw std::runtime_error("backend present shader compile failed: " + text);
  }
  const auto* bytes = static_cast<const std::uint8_t*>(code->GetBufferPointer());
  // Copies the bytecode, since the blob is released on return.
  return {bytes, bytes + code->GetBufferSize()};
}

// Creates nothing yet, so shader and pipeline errors come out of the first EnsureResources,
// Present or DrawFitted call.
NativeFitBlit::NativeFitBlit(NativeRenderBackend* backend) : backend_(backend) {}

void NativeFitBlit::EnsureResources() {
  if (resources_created_) return;
  const NativeBackendBufferDesc buffer{.size = sizeof(kTriangle), .vertex = true};
  vertices_ = backend_->CreateBuffer(
      buffer, NativeByteSpan(reinterpret_cast<const std::uint8_t*>(kTriangle.data()), sizeof(kTriangle)));
  const std::vector<std::uint8_t> vertex = CompileFitShader("VS", "vs_5_0");
  const std::vector<std::uint8_t> pixel = CompileFitShader("PS", "ps_5_0");

  const std::array<NativeBackendInputElement, 1> layout = {
      NativeBackendInputElement{"POSITION", 0, kRgb32Float, 0, 0, 0, 0}};
  NativeBackendPipelineDesc pipeline;
  pipeline.vertex_shader = vertex;
  pipeline.pixel_shader = pixel;
  pipeline.vertex_shader_key = 0x0B0E5E71;
  pipeline.pixel_shader_key = 0x0B0E5E72;
  pipeline.input_layout = layout;
  pipeline.input_layout_key = 0x0B0E5E73;
  // 0x00010001 and 15 are the values native_window_compositor.cpp names kNoBlending and
  // kWriteAllChannels.
  pipeline.render_state = {0x00010001, 0, 0, 0, 15, 0};
  pipeline.topology = static_cast<std::uint32_t>(NativeBackendTopology::TriangleList);
  pipeline.render_target_count = 1;
  pipeline.render_target_formats[0] = kRgba8;
  pipeline.depth_format = 0;
  pipeline_ = backend_->CreatePipeline(pipeline);

  NativeSamplerDesc sampler;
  // By the names in native_window_compositor.cpp, 1 is linear and 2 is clamp. Clamping keeps
  // filtering at the image's border from mixing in texels of the opposite edge.
  sampler.min_filter = 1;
  sampler.mag_filter = 1;
  sampler.mip_filter = 1;
  sampler.address_u = 2;
  sampler.address_v = 2;
  sampler.address_w = 2;
  sampler.max_lod = std::numeric_limits<float>::max();
  sampler.max_anisotropy = 1;
  sampler_ = backend_->CreateSampler(sampler);
  // Set last, so a call that threw part way is repeated from the start next time.
  resources_created_ = true;
}

// With a tap installed, the draw calls go to the tap, which is pointed at the current recorder on
// each call.
NativeBackendRecorder& NativeFitBlit::FrameRecorder() {
  NativeBackendRecorder& recorder = backend_->Recorder(0);
  if (NativeBackendRecorderTap* tap = backend_->recorder_tap) {
    tap->SetTarget(&recorder);
    return *tap;
  }
  return recorder;
}

bool NativeFitBlit::Present(HWND window, std::uint32_t width, std::uint32_t height,
                            const NativeCrossDeviceFrame& frame, std::uint8_t sync_interval) {
  // failed_ is never cleared, so after one failure each later call returns false and only a new
  // blit can present again. The other conditions skip just this call.
  if (width == 0 || height == 0 || window == nullptr || failed_ || frame.texture_handle == nullptr ||
      frame.fence_handle == nullptr) {
    return false;
  }
  EnsureResources();
  if (!texture_ || frame.texture_handle != texture_handle_) {
    const NativeBackendTextureDesc desc{
        .width = frame.width, .height = frame.height, .mip_levels = 1, .format = frame.format, .sample_count = 1};
    std::unique_ptr<NativeBackendTexture> opened = backend_->OpenSharedTexture(frame.texture_handle, desc);
    if (!opened) {
      failed_ = true;
      return false;
    }
    texture_ = std::move(opened);
    texture_handle_ = frame.texture_handle;
  }
  // Attaches only when the window or its size changes. The members are written afterwards, so an
  // attach that throws is tried again on the next call.
  if (window != window_ || width != width_ || height != height_) {
    backend_->AttachWindow(window, width, height);
    window_ = window;
    width_ = width;
    height_ = height;
  }
  // Comes before the draw, so that the texture is read only after the producer's work up to
  // fence_value.
  if (!backend_->ImportSharedFence(frame.fence_handle, frame.fence_value)) {
    failed_ = true;
    return false;
  }
  NativeBackendRenderTarget* back_buffer = backend_->BackBuffer();
  // Not marked as failed: this frame is dropped and the next call may get a back buffer.
  if (back_buffer == nullptr) return false;

  DrawFitted(*back_buffer, width, height, *texture_, frame.width, frame.height);
  backend_->Present(sync_interval);
  ++presented_;
  return true;
}

void NativeFitBlit::DrawFitted(NativeBackendRenderTarget& target, std::uint32_t target_width,
                               std::uint32_t target_height, NativeBackendTexture& image, std::uint32_t image_width,
                               std::uint32_t image_height) {
  // Returns at once when coming from Present; it matters to callers that use DrawFitted directly.
  EnsureResources();
  const NativeFitScale scale = ComputeFitScale(image_width, image_height, target_width, target_height);
  // Matches the shader's Fit block: two floats of scale, then eight zero bytes for `pad`, as
  // constant buffers are sized in multiples of 16.
  std::array<std::uint8_t, 16> constants{};
  std::memcpy(constants.data(), &scale.x, sizeof(float));
  std::memcpy(constants.data() + sizeof(float), &scale.y, sizeof(float));

  backend_->BeginFrame();
  NativeBackendRecorder& recorder = FrameRecorder();
  NativeBackendRenderTarget* const targets[] = {&target};
  recorder.SetRenderTargets(targets, nullptr);
  // The viewport spans the whole target; the fitting is done by the scale in the shader. At {1,
  // 0.5625}, the top edge has v = 0.5 - 0.889 = -0.389, outside the image, and turns black.
  recorder.SetViewport(
      {0.0f, 0.0f, static_cast<float>(target_width), static_cast<float>(target_height), 0.0f, 1.0f});
  recorder.ClearColor(target, {0.0f, 0.0f, 0.0f, 1.0f});
  recorder.SetPipeline(*pipeline_);
  // The stride of 12 bytes is one vertex of kTriangle, three floats.
  recorder.SetVertexBuffer(0, *vertices_, 12, 0);
  recorder.SetConstants(NativeShaderStage::Vertex, 0, constants);
  recorder.SetTextures(NativeShaderStage::Pixel, 0, &image);
  recorder.SetSamplers(NativeShaderStage::Pixel, 0, sampler_);
  recorder.Draw(3, 0);
  // Ends the frame begun above, so Present finds the drawing submitted before it presents.
  backend_->Submit();
}

}  // namespace qel::native
