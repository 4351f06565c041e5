#pragma once

// Steps the utility draw's native paths share: their effects' programs,
// the device's declaration as published, the viewport block, the slot-0
// sampler, the device window and the checked vertex read. Under the bridge
// mutex.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <span>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/backend/native_viewport.h"
#include "native_graphics/hooks/draw/native_xui_brush_draw.h"
#include "native_graphics/materials/native_material_state.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/resources/native_render_state_cache.h"

namespace qel::native {

struct Bridge;
class GuestReader;
class NativeBackendRecorder;
class NativeBackendSampler;
class NativeRenderSurface;
struct RegisteredShader;
struct NativeDeclaration;
class NativeIndexedMesh;
struct NativeBackendInputElement;
template <typename Source>
class NativeSceneCpuWindow;

inline constexpr std::uint32_t kUtilityWindowOffset = 0x400;
inline constexpr std::uint64_t kUtilityWindowSize = 0x2C80;
inline constexpr float kGuestCanvasWidth = 1280.0f;
inline constexpr float kGuestCanvasHeight = 720.0f;

// The test's compiler when one is set, else the platform's for `effect_path`.
NativeUtilityEffectCompiler UtilityEffectCompiler(const char* effect_path);

// "guest shader reference overflow" from 0xFFFFFC00, "invalid guest read
// window" from 0xFFFFCF81, then the window over [device + 0x400, + 0x3080).
NativeSceneCpuWindow<GuestReader> OpenUtilityDeviceWindow(const GuestReader& reader, std::uint32_t device);

// The device's current declaration; "invalid map<K, T> key" without one.
std::uint32_t DeviceDeclarationLocked(std::uint32_t device);
// Its published element words (three per element, host order); "invalid
// map<K, T> key" when it is not published.
std::vector<std::uint32_t> PublishedDeclarationWordsLocked(Bridge& bridge, std::uint32_t declaration);

// MakeNativeViewport over the device's ten viewport words.
NativeViewport UtilityViewport(const std::array<std::uint32_t, 10>& words, bool scissor_enabled);

// The sampler of texture slot 0's fetch words, masked, from the bridge's
// cache; null when the back end refuses it.
NativeBackendSampler* UtilitySlot0SamplerLocked(Bridge& bridge, const NativeSceneCpuWindow<GuestReader>& window,
                                                std::uint32_t device);
// The same for pixel texture slot `slot`.
NativeBackendSampler* UtilitySamplerLocked(Bridge& bridge, const NativeSceneCpuWindow<GuestReader>& window,
                                           std::uint32_t device, std::uint32_t slot);

// `count` vertices of `stride` bytes; "invalid guest shader address" for
// address 0 or a range past 2^32, then the reader's checks.
const std::uint8_t* UtilityVertexBytes(const GuestReader& reader, std::uint32_t address, std::uint32_t count,
                                       std::uint32_t stride);

// The shader registered for a guest handle (its material source
// identity), null when there is none or it has no bindings.
RegisteredShader* FindRegisteredShaderLocked(Bridge& bridge, std::uint32_t handle);
// The vertex bindings for a viewport: the reverse-depth variant (given the
// base constants first when both share a layout) or the base. "native
// vertex shader has no reverse-depth variant" when it has none.
ShaderBindings& UtilityVertexVariantLocked(RegisteredShader& shader, bool reversed);

// The published declaration record of the device's declaration;
// "invalid map<K, T> key" when either map misses.
std::shared_ptr<const NativeDeclaration> PublishedDeclarationLocked(Bridge& bridge, std::uint32_t declaration);

// The immediate mesh of a utility draw: its key {vertex bytes, declaration,
// vertex shader, reversed-depth flag + 2 x primitive}, the element list it
// is laid out by, the generated index pattern for `pattern` and `count`
// vertices; a cached mesh gets the vertices through `recorder` (none on the
// direct path).
struct NativeUtilityMeshRequest {
  std::uint32_t declaration = 0;
  std::uint32_t vertex_shader = 0;
  std::uint32_t primitive = 0;
  bool reversed = false;
  std::uint32_t stride = 0;
  std::uint32_t count = 0;
  std::uint32_t pattern = 0;
  std::shared_ptr<const NativeDeclaration> elements;
  NativeByteSpan vertices;
};
NativeIndexedMesh& AcquireUtilityMeshLocked(Bridge& bridge, const ShaderBindings& vertex,
                                            const NativeUtilityMeshRequest& request, NativeBackendRecorder* recorder);

// What a utility path draws with.
struct NativeUtilityProgram {
  ShaderBindings* vertex = nullptr;
  ShaderBindings* pixel = nullptr;
  NativeViewport viewport;
  NativeRenderWords words{};
  std::span<const NativeBackendInputElement> elements;
  std::uint64_t layout_hash = 0;
  NativeShaderPairAddresses pair;
  std::uint32_t topology = static_cast<std::uint32_t>(NativeBackendTopology::TriangleList);
};

// The render-state object of `user`'s road (the UI paths' pair first, a
// post pass's creations logged), then either the scene recorder bound for
// the program into `target` (null: the guest's current target), or, with
// seam drawing off, the context bound (its colour target `target` alone
// when not null) and null returned.
NativeBackendRecorder* PrepareUtilityDrawLocked(Bridge& bridge, const NativeSceneCpuWindow<GuestReader>& window,
                                                std::uint32_t device, const NativeUtilityProgram& program,
                                                const NativeRenderSurface* target, NativeRenderStateUser user);

}  // namespace qel::native
