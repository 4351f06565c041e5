/*
 * Finds out, by one real draw, whether a texture read through a descriptor table gives the right
 * value, and keeps the answer for the process. Run uploads a known texel, draws it into a 1x1
 * target, copies the target to a read-back buffer and compares. Every helper reports by string,
 * where empty means success, and the first failure ends the run with its text. ProbeSampledDraws
 * turns that string into works and reason; tests ask SampledDrawsCanBeChecked first and use the
 * skip text only when it says no.
 */
#pragma once

// Whether a draw that samples a texture can be checked on this machine.
// Some Direct3D 12 stacks bind no descriptor table (Wine 8's vkd3d on Debian
// 12's Mesa 22.3 lavapipe is one): every sampled read there returns zeros.
// The probe draws one texel through a descriptor table with plain Direct3D
// 12, none of our code, and reads it back; tests check sampled pixels only
// where that works, and say why not otherwise.

#include <d3d12.h>
#include <d3dcompiler.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace qel::native::testing {

struct SampledDrawProbe {
  bool works = false;
  std::string reason;  // why sampled pixels are not checked; empty when they are
};

namespace sampled_draw_probe_detail {

using Microsoft::WRL::ComPtr;

// The cast to unsigned long matches %08lX, so an HRESULT prints as the eight hex digits in which
// such codes are usually listed. snprintf cuts a long name instead of overrunning the buffer.
inline std::string Hr(const char* what, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof(text), "%s failed (0x%08lX)", what, static_cast<unsigned long>(hr));
  return text;
}

// VsMain needs no vertex buffer: ids 0, 1 and 2 give uv (0,0), (2,0) and (0,2), hence corners
// (-1,1), (3,1) and (-1,-3), one triangle that covers the whole target. PsMain samples the middle
// of the texture, which with a single texel is that texel.
inline const char kShaders[] =
    "Texture2D t0 : register(t0);\n"
    "SamplerState s0 : register(s0);\n"
    "float4 VsMain(uint id : SV_VertexID) : SV_Position {\n"
    "  float2 uv = float2((id << 1) & 2, id & 2);\n"
    "  return float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);\n"
    "}\n"
    "float4 PsMain(float4 position : SV_Position) : SV_Target {\n"
    "  return t0.Sample(s0, float2(0.5, 0.5));\n"
    "}\n";

// Returns an empty string and fills code on success; otherwise returns the error code followed by
// the compiler's message, if there is one. The size passed leaves out the literal's closing zero
// byte.
inline std::string Compile(const char* entry, const char* target, ComPtr<ID3DBlob>& code) {
  ComPtr<ID3DBlob> errors;
  const HRESULT hr = D3DCompile(kShaders, sizeof(kShaders) - 1, "probe", nullptr, nullptr, entry, target, 0, 0,
                                &code, &errors);
  if (SUCCEEDED(hr)) return {};
  std::string text = Hr("D3DCompile", hr);
  if (errors) text += std::string(": ") + static_cast<const char*>(errors->GetBufferPointer());
  return text;
}

// The texture and the target differ only in flags. Sharing the format and size means the texel's
// bytes can be compared unchanged after the draw.
inline D3D12_RESOURCE_DESC Texture1x1(D3D12_RESOURCE_FLAGS flags) {
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = 1;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Flags = flags;
  return desc;
}

// Direct3D 12 fixes these fields for a buffer: height, depth and mip count of 1, row-major layout,
// and an unknown format, which is the zero left by the initialiser. Only the width carries
// information.
inline D3D12_RESOURCE_DESC Buffer(UINT64 size) {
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

// StateBefore must be the state the resource is in at that point of the command list, so callers
// have to follow the states in recording order.
inline D3D12_RESOURCE_BARRIER Transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES from,
                                         D3D12_RESOURCE_STATES to) {
  D3D12_RESOURCE_BARRIER barrier{};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Transition.pResource = resource;
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = from;
  barrier.Transition.StateAfter = to;
  return barrier;
}

inline std::string Run() {
  // The four bytes are all different and none is zero, so neither the cleared target, nor a zero
  // read, nor swapped channels can pass for a correct result.
  constexpr std::uint32_t kTexel = 0xFFC08040u;  // R 0x40, G 0x80, B 0xC0, A 0xFF in memory order
  // Rows in a buffer used for texture copies must start at multiples of this alignment, so even
  // one 4-byte texel needs a full pitch.
  constexpr UINT64 kPitch = D3D12_TEXTURE_DATA_PITCH_ALIGNMENT;

  ComPtr<ID3D12Device> device;
  // A null adapter means the system's default one.
  HRESULT hr = D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device));
  if (FAILED(hr)) return Hr("D3D12CreateDevice", hr);

  // One shader resource view at register t0, the first entry of the table. This is the path under
  // test.
  D3D12_DESCRIPTOR_RANGE range{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 0};
  D3D12_ROOT_PARAMETER table{};
  table.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  table.DescriptorTable = {1, &range};
  table.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  // The sampler is static, part of the root signature, so the texture alone depends on a
  // descriptor table and no sampler heap is needed.
  D3D12_STATIC_SAMPLER_DESC sampler{};
  sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  sampler.MaxLOD = D3D12_FLOAT32_MAX;
  sampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  D3D12_ROOT_SIGNATURE_DESC root_desc{1, &table, 1, &sampler, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ComPtr<ID3DBlob> root_blob;
  ComPtr<ID3DBlob> root_errors;
  hr = D3D12SerializeRootSignature(&root_desc, D3D_ROOT_SIGNATURE_VERSION_1, &root_blob, &root_errors);
  if (FAILED(hr)) return Hr("D3D12SerializeRootSignature", hr);
  ComPtr<ID3D12RootSignature> root;
  hr = device->CreateRootSignature(0, root_blob->GetBufferPointer(), root_blob->GetBufferSize(), IID_PPV_ARGS(&root));
  if (FAILED(hr)) return Hr("CreateRootSignature", hr);

  ComPtr<ID3DBlob> vs;
  ComPtr<ID3DBlob> ps;
  if (std::string error = Compile("VsMain", "vs_5_0", vs); !error.empty()) return error;
  if (std::string error = Compile("PsMain", "ps_5_0", ps); !error.empty()) return error;
  // Everything not set below stays zero: no input layout, since the vertices come from their ids,
  // and no depth test.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pso_desc{};
  pso_desc.pRootSignature = root.Get();
  pso_desc.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
  pso_desc.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
  // Zero here would mask off every channel and leave the target as cleared; a zero SampleMask
  // would likewise drop the only sample.
  pso_desc.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  pso_desc.SampleMask = UINT_MAX;
  pso_desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  // With culling off, the winding of the triangle does not matter.
  pso_desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  pso_desc.RasterizerState.DepthClipEnable = TRUE;
  pso_desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  pso_desc.NumRenderTargets = 1;
  pso_desc.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
  pso_desc.SampleDesc.Count = 1;
  ComPtr<ID3D12PipelineState> pso;
  hr = device->CreateGraphicsPipelineState(&pso_desc, IID_PPV_ARGS(&pso));
  if (FAILED(hr)) return Hr("CreateGraphicsPipelineState", hr);

  const D3D12_HEAP_PROPERTIES default_heap{D3D12_HEAP_TYPE_DEFAULT};
  const D3D12_HEAP_PROPERTIES upload_heap{D3D12_HEAP_TYPE_UPLOAD};
  const D3D12_HEAP_PROPERTIES readback_heap{D3D12_HEAP_TYPE_READBACK};
  ComPtr<ID3D12Resource> texture;
  ComPtr<ID3D12Resource> target;
  ComPtr<ID3D12Resource> upload;
  ComPtr<ID3D12Resource> readback;
  const D3D12_RESOURCE_DESC texture_desc = Texture1x1(D3D12_RESOURCE_FLAG_NONE);
  const D3D12_RESOURCE_DESC target_desc = Texture1x1(D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  const D3D12_RESOURCE_DESC buffer_desc = Buffer(kPitch);
  // The || chain stops at the first failure with its code still in hr. Upload heaps require
  // GENERIC_READ and read-back heaps COPY_DEST. The texture starts as a copy destination and the
  // target as a render target, so the first use of each needs no barrier.
  if (FAILED(hr = device->CreateCommittedResource(&default_heap, D3D12_HEAP_FLAG_NONE, &texture_desc,
                                                   D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_PPV_ARGS(&texture))) ||
      FAILED(hr = device->CreateCommittedResource(&default_heap, D3D12_HEAP_FLAG_NONE, &target_desc,
                                                   D3D12_RESOURCE_STATE_RENDER_TARGET, nullptr, IID_PPV_ARGS(&target))) ||
      FAILED(hr = device->CreateCommittedResource(&upload_heap, D3D12_HEAP_FLAG_NONE, &buffer_desc,
                                                   D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(&upload))) ||
      FAILED(hr = device->CreateCommittedResource(&readback_heap, D3D12_HEAP_FLAG_NONE, &buffer_desc,
                                                   D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_PPV_ARGS(&readback)))) {
    return Hr("CreateCommittedResource", hr);
  }
  void* mapped = nullptr;
  if (FAILED(hr = upload->Map(0, nullptr, &mapped))) return Hr("Map", hr);
  // The texel goes to offset 0, where the zero offset of upload_at's footprint expects it.
  std::memcpy(mapped, &kTexel, sizeof(kTexel));
  upload->Unmap(0, nullptr);

  ComPtr<ID3D12DescriptorHeap> srv_heap;
  ComPtr<ID3D12DescriptorHeap> rtv_heap;
  // Only a shader-visible heap can be bound with SetDescriptorHeaps. The render target view is
  // read through its CPU handle, so its heap does not need the flag.
  D3D12_DESCRIPTOR_HEAP_DESC srv_heap_desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1,
                                           D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  D3D12_DESCRIPTOR_HEAP_DESC rtv_heap_desc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  if (FAILED(hr = device->CreateDescriptorHeap(&srv_heap_desc, IID_PPV_ARGS(&srv_heap))) ||
      FAILED(hr = device->CreateDescriptorHeap(&rtv_heap_desc, IID_PPV_ARGS(&rtv_heap)))) {
    return Hr("CreateDescriptorHeap", hr);
  }
  // A null description takes the format and the mips from the resource itself. The view is written
  // through the CPU handle here and reached by the shader through the GPU handle of the same slot.
  device->CreateShaderResourceView(texture.Get(), nullptr, srv_heap->GetCPUDescriptorHandleForHeapStart());
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtv_heap->GetCPUDescriptorHandleForHeapStart();
  device->CreateRenderTargetView(target.Get(), nullptr, rtv);

  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12Fence> fence;
  D3D12_COMMAND_QUEUE_DESC queue_desc{D3D12_COMMAND_LIST_TYPE_DIRECT};
  if (FAILED(hr = device->CreateCommandQueue(&queue_desc, IID_PPV_ARGS(&queue))) ||
      FAILED(hr = device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator))) ||
      FAILED(hr = device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), pso.Get(),
                                            IID_PPV_ARGS(&list))) ||
      FAILED(hr = device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)))) {
    return Hr("creating the command objects", hr);
  }

  // The rest of each location is zero-initialised, which selects subresource 0 here and offset 0
  // in the buffer below.
  D3D12_TEXTURE_COPY_LOCATION texture_at{texture.Get(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX};
  D3D12_TEXTURE_COPY_LOCATION upload_at{upload.Get(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT};
  upload_at.PlacedFootprint.Footprint = {DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, 1, static_cast<UINT>(kPitch)};
  list->CopyTextureRegion(&texture_at, 0, 0, 0, &upload_at, nullptr);
  // The copy must be recorded first: after this barrier the texture is readable by the pixel
  // shader and no longer a copy destination.
  D3D12_RESOURCE_BARRIER to_shader =
      Transition(texture.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  list->ResourceBarrier(1, &to_shader);

  const float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // Clearing to zero gives a defined value for the case where the draw writes nothing.
  list->ClearRenderTargetView(rtv, clear, 0, nullptr);
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  const D3D12_VIEWPORT viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
  const D3D12_RECT scissor{0, 0, 1, 1};
  list->RSSetViewports(1, &viewport);
  // Direct3D 12 always applies the scissor test, so without a rectangle the draw would be clipped
  // away.
  list->RSSetScissorRects(1, &scissor);
  // The root signature comes before the table, because setting a new one discards the root
  // arguments. The heap must likewise be bound before a handle into it is used.
  list->SetGraphicsRootSignature(root.Get());
  ID3D12DescriptorHeap* heaps[] = {srv_heap.Get()};
  list->SetDescriptorHeaps(1, heaps);
  list->SetGraphicsRootDescriptorTable(0, srv_heap->GetGPUDescriptorHandleForHeapStart());
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  list->DrawInstanced(3, 1, 0, 0);

  D3D12_RESOURCE_BARRIER to_copy =
      Transition(target.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
  list->ResourceBarrier(1, &to_copy);
  D3D12_TEXTURE_COPY_LOCATION target_at{target.Get(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX};
  D3D12_TEXTURE_COPY_LOCATION readback_at{readback.Get(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT};
  // The read-back buffer has the same layout as the upload buffer, so the result also lies in its
  // first four bytes.
  readback_at.PlacedFootprint.Footprint = upload_at.PlacedFootprint.Footprint;
  list->CopyTextureRegion(&readback_at, 0, 0, 0, &target_at, nullptr);
  if (FAILED(hr = list->Close())) return Hr("Close", hr);
  ID3D12CommandList* lists[] = {list.Get()};
  queue->ExecuteCommandLists(1, lists);
  // The signal is queued behind the command list, so the fence reaches 1 only once the copy to the
  // read-back buffer is done.
  if (FAILED(hr = queue->Signal(fence.Get(), 1))) return Hr("Signal", hr);
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (done == nullptr) return "CreateEventW failed";
  hr = fence->SetEventOnCompletion(1, done);
  // If the event could not be attached, nothing would ever set it, so the wait is skipped and
  // takes the same failure path as a timeout. The limit of 10000 ms keeps a stuck driver from
  // hanging the tests.
  const DWORD waited = SUCCEEDED(hr) ? WaitForSingleObject(done, 10000) : WAIT_FAILED;
  CloseHandle(done);
  if (waited != WAIT_OBJECT_0) return "the probe's draw did not finish within 10 s";

  std::uint32_t read = 0;
  // Tells the driver which bytes the CPU will read; the empty range passed to Unmap says it wrote
  // none.
  const D3D12_RANGE read_range{0, sizeof(read)};
  if (FAILED(hr = readback->Map(0, &read_range, &mapped))) return Hr("Map of the read-back", hr);
  std::memcpy(&read, mapped, sizeof(read));
  const D3D12_RANGE nothing_written{0, 0};
  readback->Unmap(0, &nothing_written);
  if (read == kTexel) return {};
  char text[160];
  std::snprintf(text, sizeof(text),
                "a texel sampled through a Direct3D 12 descriptor table read back as %08X, not %08X",
                static_cast<unsigned>(read), static_cast<unsigned>(kTexel));
  return text;
}

}  // namespace sampled_draw_probe_detail

// Runs once per process.
inline const SampledDrawProbe& ProbeSampledDraws() {
  // The initialiser of a function-local static runs on the first call, and other threads wait for
  // it. A failure is kept just like a success, so a failed probe is not tried again.
  static const SampledDrawProbe probe = [] {
    SampledDrawProbe result;
    result.reason = sampled_draw_probe_detail::Run();
    result.works = result.reason.empty();
    return result;
  }();
  return probe;
}

// The first call pays for the whole probe, device creation and shader compilation included; later
// calls only read the stored flag.
inline bool SampledDrawsCanBeChecked() { return ProbeSampledDraws().works; }

// The text a skipped sampled check gives.
inline std::string SampledDrawsSkipReason() { return "sampled pixels not checked: " + ProbeSampledDraws().reason; }

}  // namespace qel::native::testing
