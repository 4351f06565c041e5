#pragma once

// Bringing the bridge up (refusing contradictory options, the cache folder,
// the device state) and taking it down again (every thread that uses it is
// stopped and joined before its state goes).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/native_bridge.h"

namespace qel::native {

// Chooses the persistent cache folder and hands it to the shader cache and
// the D3D12 pipeline cache; only the first call in the process has an effect.
void ApplyNativeCacheDirectory();

// The start-up of InitializeGuestShaderBridge on the given bridge. Throws
// std::runtime_error for a refused option combination (the bridge is then
// unchanged) and for a failed D3D11 device creation (the device stays not
// ready, so a later call tries again). The device state is created on the
// first call; the game folder and the precompile come from every call.
void InitializeNativeShaderBridge(Bridge& bridge, const std::filesystem::path& game_folder);

// Starts the shader precompile for a game folder; installed by the shader
// precompiler. Called with the folder of every start-up call that has one,
// with the bridge mutex held: it must not take a bridge lock.
void SetNativeShaderPrecompileStarter(std::function<void(const std::filesystem::path&)> starter);

// The host surface's presenting back end: a new back end named by
// qel_native_backend, or null when qel_native_backend_present is off or the
// name is empty.
std::unique_ptr<NativeRenderBackend> CreateNativeHostSurfaceBackend();

// The coverage census's report for a label: its lines, none while it has
// recorded nothing. Installed by the census.
using NativeCoverageCensusReport = std::function<std::vector<std::string>(std::string_view label)>;
void SetNativeCoverageCensusReport(NativeCoverageCensusReport report);
// With qel_native_coverage_census on, logs the census's "final" report once
// per process (the teardown and the closing hook both call it).
void LogNativeCoverageCensusFinal();

// A thread that uses the process bridge registers its stop-and-join here
// and unregisters when its owner stopped it first.
BridgeUsers::Token RegisterNativeBridgeUser(std::function<void()> stop_and_join);
bool UnregisterNativeBridgeUser(BridgeUsers::Token token);
// Makes the process bridge the registry of NativeBridgeUser (once).
void InstallNativeBridgeUserRegistry();

// Stops and joins every registered user (no lock held), then, under the
// gate and the mutex, drops the open frame and refuses every later request
// for a back end. Destroying the bridge afterwards touches nothing another
// thread uses; its members go in reverse declaration order.
void ShutdownNativeBridge(Bridge& bridge);
void ShutdownNativeBridge();

}  // namespace qel::native
