#pragma once

// What the bridge needs of the Direct3D back ends, as functions: the
// Windows library installs the real ones (native_bridge_d3d12.cpp), tests
// install fakes, and a build without Direct3D leaves them empty, so the
// bridge itself stays portable. An empty function does nothing (setters,
// registrations) or fails (creations).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class NativeD3D12Preview;

struct Bridge;
struct NativeDisplayGamma;
struct NativeSceneOutput;
enum class NativeFrameKind : std::uint32_t;

// A submitted frame of a scene back end's shared surface, as the frame
// hand-off takes it.
struct NativeSharedSceneFrame {
  NativeSharedHandle texture_handle = nullptr;
  NativeSharedHandle fence_handle = nullptr;
  std::uint64_t fence_value = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
};

// The fence of the hand-off's snapshot copy, which the scene back end waits
// on before it reuses the surface.
struct NativeSharedFenceWait {
  NativeSharedHandle fence_handle = nullptr;
  std::uint64_t fence_value = 0;
};

struct NativeBridgeDevices {
  // The Direct3D 12 back end's process-wide settings.
  std::function<void(std::filesystem::path)> set_pipeline_cache_directory;
  std::function<void(bool)> set_d3d12_debug_layer;
  std::function<void(std::int32_t)> set_upload_megabytes;
  std::function<void()> register_d3d12_backends;
  std::function<void()> register_d3d11_backends;
  std::function<std::unique_ptr<NativeRenderBackend>(bool warp, std::uint32_t geometry_workers)> create_d3d12_backend;
  // Wraps the bridge's own Direct3D 11 device and immediate context.
  std::function<std::unique_ptr<NativeRenderBackend>(Bridge&)> adopt_d3d11_backend;
  // Creates the hardware Direct3D 11 device into the bridge; false when
  // creation failed.
  std::function<bool(Bridge&)> create_d3d11_device;
  // The frame hand-off for Direct3D 11 consumers, on the bridge's D3D11
  // device; created at start-up, dropped at shutdown.
  std::function<void(Bridge&)> create_frame_handoff;
  std::function<void(Bridge&)> release_frame_handoff;
  // Publishes an output of the "d3d11" scene back end through the hand-off.
  std::function<void(Bridge&, const NativeSceneOutput&, NativeFrameKind)> publish_d3d11_output;
  // Hands a frame of another scene back end to the bridge's hand-off and
  // answers its snapshot fence; none when the bridge has no hand-off.
  std::function<std::optional<NativeSharedFenceWait>(Bridge&, const NativeSharedSceneFrame&, NativeFrameKind,
                                                     const NativeDisplayGamma*)>
      publish_shared_frame;
  // Opens the back-end preview window drawn by the named back end
  // (--qel_native_backend_preview), replacing one already open.
  // The bridge keeps it (Bridge::preview).
  std::function<std::shared_ptr<NativeD3D12Preview>(const std::string& backend)> start_backend_preview;
  // Installs the host surface's presenting back-end factory.
  std::function<void(std::function<std::unique_ptr<NativeRenderBackend>()>)> install_host_surface_backend_factory;
};

// Replaces the installed functions; returns the previous ones.
NativeBridgeDevices SetNativeBridgeDevices(NativeBridgeDevices devices);
// A copy of the installed functions.
NativeBridgeDevices InstalledNativeBridgeDevices();

}  // namespace qel::native
