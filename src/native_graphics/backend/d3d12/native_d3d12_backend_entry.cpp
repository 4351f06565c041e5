// The ways the renderer builds a Direct3D 12 back end: directly for the
// scene, or by name through the registry.

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_draw_packet_recorder.h"
#include "native_graphics/backend/native_backend_registry.h"

#include <memory>
#include <mutex>

namespace qel::native {

namespace {

bool g_d3d12_registered = false;

D3D12BackendParts DefaultParts() {
  D3D12BackendParts parts;
  parts.recorder = [](D3D12Backend& backend, std::uint32_t index) { return CreateD3D12Recorder(backend, index); };
  return parts;
}

// Back ends built with workers anywhere else get the same draw-packet
// recorder; each hands it its own failure sink.
void InstallParallelRecorderFactory() {
  static std::once_flag once;
  std::call_once(once, [] { SetNativeD3D12ParallelRecorderFactory(NativeD3D12ParallelRecorderFactory()); });
}

std::unique_ptr<NativeRenderBackend> CreateRegistryD3D12() {
  return std::make_unique<D3D12Backend>(NativeD3D12RegistryOptions(false), DefaultParts());
}

std::unique_ptr<NativeRenderBackend> CreateRegistryD3D12Warp() {
  return std::make_unique<D3D12Backend>(NativeD3D12RegistryOptions(true), DefaultParts());
}

}  // namespace

std::unique_ptr<NativeRenderBackend> CreateNativeD3D12Backend(bool warp, std::uint32_t geometry_workers) {
  InstallParallelRecorderFactory();
  NativeD3D12Options options = NativeD3D12SceneOptions(warp, geometry_workers);
  D3D12BackendParts parts = DefaultParts();
  parts.parallel_recorder = NativeD3D12ParallelRecorderFactory();
  return std::make_unique<D3D12Backend>(std::move(options), std::move(parts));
}

void RegisterD3D12Backends() {
  InstallParallelRecorderFactory();
  if (g_d3d12_registered) return;
  RegisterNativeRenderBackend("d3d12", &CreateRegistryD3D12);
  RegisterNativeRenderBackend("d3d12-warp", &CreateRegistryD3D12Warp);
  g_d3d12_registered = true;
}

}  // namespace qel::native
