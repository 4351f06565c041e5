/*
 * Turns a utility draw's guest device state and vertices into bindings a native draw can use. The
 * pieces feed each other: the device window supplies sampler and render state, the device's
 * declaration leads to its published record, that record and the chosen vertex variant shape the
 * mesh, and PrepareUtilityDrawLocked binds the finished program through the scene recorder or
 * straight on the context. Functions ending in Locked take no lock themselves, so the bridge mutex
 * must be held around them and while the references they return are in use.
 */
#include "native_graphics/hooks/draw/native_utility_draw_steps.h"

#include <array>
#include <bit>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_declaration_words.h"
#include "native_graphics/hooks/draw/native_indexed_bindings.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/draw/native_draw_device_reads.h"
#include "native_graphics/hooks/draw/native_index_patterns.h"
#include "native_graphics/hooks/draw/native_model_vertex_shaders.h"
#include "native_graphics/resources/native_declaration.h"
#include "native_graphics/resources/native_immediate_mesh_key.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_sampler_translation.h"
#include "native_graphics/shaders/native_shader_bindings.h"

#if defined(_WIN32)
#include "native_graphics/shaders/native_effect_compiler.h"
#endif

namespace qel::native {
namespace {

// Guards g_test_compiler alone and is separate from the bridge mutex; it is held just long enough
// to store or copy the compiler, never during a compile.
std::mutex g_compiler_mutex;
NativeUtilityEffectCompiler g_test_compiler;

}  // namespace

// A compiler whose compile member is empty counts as unset, so passing a default-constructed one
// brings the platform compiler back.
void SetNativeUtilityEffectCompilerForTest(NativeUtilityEffectCompiler compiler) {
  const std::lock_guard lock(g_compiler_mutex);
  g_test_compiler = std::move(compiler);
}

NativeUtilityEffectCompiler UtilityEffectCompiler(const char* effect_path) {
  {
    const std::lock_guard lock(g_compiler_mutex);
    // Returns a copy made under the lock, so a later replacement does not disturb a caller that
    // already has its compiler.
    if (g_test_compiler.compile) return g_test_compiler;
  }
  NativeUtilityEffectCompiler platform;
#if defined(_WIN32)
  // Copied into a string because the lambda below can outlive the pointer the caller passed.
  const std::string path = effect_path;
  platform.compile = [path](const Effect& effect, const GuestShaderEntry& entry, bool reversed) {
    // The device is read at each compile rather than captured, so a compiler obtained before the
    // device was created or replaced still uses the current one.
    ID3D11Device* device = BridgeInstance().d3d11_device.get();
    return ReflectNativeShaderBindings(device, CompileGuestEffect(device, effect, entry, path, reversed));
  };
  platform.check_linkage = [](const ShaderBindings& vertex, const ShaderBindings& pixel) {
    CheckShaderStageLinkage(vertex.Shader(), pixel.Shader());
  };
#else
  (void)effect_path;
  // Obtaining a compiler succeeds on every platform; elsewhere than Windows the failure comes at
  // the first compile, while the linkage check accepts any pair.
  platform.compile = [](const Effect&, const GuestShaderEntry&, bool) -> std::unique_ptr<ShaderBindings> {
    throw std::runtime_error("native shader compilation needs Direct3D 11");
  };
  platform.check_linkage = [](const ShaderBindings&, const ShaderBindings&) {};
#endif
  return platform;
}

NativeSceneCpuWindow<GuestReader> OpenUtilityDeviceWindow(const GuestReader& reader, std::uint32_t device) {
  // The higher limit is tested first because the second test would also catch these addresses and
  // give the other message. At 0xFFFFFC00, adding 0x400 already wraps to 0.
  if (device >= 0xFFFFFC00u) throw std::runtime_error("guest shader reference overflow");
  // The window ends at device + 0x3080. Device 0xFFFFCF80 ends exactly at 2^32 and passes; one
  // byte higher would run past the guest address space.
  if (device >= 0xFFFFCF81u) throw std::runtime_error("invalid guest read window");
  return NativeSceneCpuWindow<GuestReader>(reader, device + kUtilityWindowOffset, kUtilityWindowSize);
}

std::uint32_t DeviceDeclarationLocked(std::uint32_t device) {
  const auto& devices = ProcessGeometryBindings().declarations;
  const auto found = devices.find(device);
  // Uses find and an explicit throw, so a device without a declaration is reported and no empty
  // entry is added to the shared map.
  if (found == devices.end()) throw std::out_of_range("invalid map<K, T> key");
  return found->second;
}

std::vector<std::uint32_t> PublishedDeclarationWordsLocked(Bridge& bridge, std::uint32_t declaration) {
  const auto& published = ResourcesLocked(bridge).declarations;
  const auto found = published.find(declaration);
  if (found == published.end() || !found->second) throw std::out_of_range("invalid map<K, T> key");
  const std::span<const std::uint8_t> bytes(found->second->bytes);
  std::vector<std::uint32_t> words;
  words.reserve(bytes.size() / 12 * 3);
  // Walks whole 12-byte elements and ignores a shorter tail: 30 bytes give two elements, six
  // words, which is also what the reserve above computes.
  for (std::uint64_t offset = 0; offset + 12 <= bytes.size(); offset += 12) {
    const std::array<std::uint32_t, 3> element = ReadNativeDeclarationElement(bytes, offset);
    words.insert(words.end(), element.begin(), element.end());
  }
  return words;
}

// The ten words mix types: 0 to 3 are passed as integers, 4 and 5 hold float bits, and 6 to 9 are
// signed scissor values. The bit cast keeps the pattern, so 0x3F800000 becomes 1.0, where a
// numeric conversion would give about a billion.
NativeViewport UtilityViewport(const std::array<std::uint32_t, 10>& words, bool scissor_enabled) {
  const NativeBackendScissor scissor{static_cast<std::int32_t>(words[6]), static_cast<std::int32_t>(words[7]),
                                     static_cast<std::int32_t>(words[8]), static_cast<std::int32_t>(words[9])};
  return MakeNativeViewport(words[0], words[1], words[2], words[3], std::bit_cast<float>(words[4]),
                            std::bit_cast<float>(words[5]), scissor_enabled, scissor);
}

NativeBackendSampler* UtilitySlot0SamplerLocked(Bridge& bridge, const NativeSceneCpuWindow<GuestReader>& window,
                                                std::uint32_t device) {
  return UtilitySamplerLocked(bridge, window, device, 0);
}

NativeBackendSampler* UtilitySamplerLocked(Bridge& bridge, const NativeSceneCpuWindow<GuestReader>& window,
                                           std::uint32_t device, std::uint32_t slot) {
  GuestSamplerKey key = ReadGuestPixelSamplerSlot(window, device, slot);
  // The cache is searched with the masked key, so masking has to come before the lookup.
  MaskGuestSamplerKey(key);
  return ActivationObservationLocked().samplers.SamplerForKey(EnsureSceneBackendLocked(bridge), key);
}

const std::uint8_t* UtilityVertexBytes(const GuestReader& reader, std::uint32_t address, std::uint32_t count,
                                       std::uint32_t stride) {
  // Widened before multiplying: 0x10000 vertices of 0x10000 bytes would wrap to length 0 in 32
  // bits and slip past the range test. A range ending exactly at 2^32 is accepted.
  const std::uint64_t length = std::uint64_t{count} * stride;
  if (address == 0 || std::uint64_t{address} + length > 0x100000000ull) {
    throw std::runtime_error("invalid guest shader address");
  }
  return reader.Bytes(address, length);
}

// Returns shared ownership, so the record and its bytes outlive a change to the registry.
// AcquireUtilityMeshLocked relies on this through request.elements, which must not be null.
std::shared_ptr<const NativeDeclaration> PublishedDeclarationLocked(Bridge& bridge, std::uint32_t declaration) {
  const auto& published = ResourcesLocked(bridge).declarations;
  const auto found = published.find(declaration);
  if (found == published.end() || !found->second) throw std::out_of_range("invalid map<K, T> key");
  return found->second;
}

NativeIndexedMesh& AcquireUtilityMeshLocked(Bridge& bridge, const ShaderBindings& vertex,
                                            const NativeUtilityMeshRequest& request, NativeBackendRecorder* recorder) {
  BridgeResources& resources = ResourcesLocked(bridge);
  // This shared pointer keeps the index bytes alive while the mesh request below holds a plain
  // span into them.
  const std::shared_ptr<const NativeGeneratedIndices> pattern =
      resources.generated_indices.Get(request.pattern, request.count, &BuildNativeGeneratedIndices);
  NativeRenderBackend& backend = EnsureSceneBackendLocked(bridge);
  const NativeModelVertexShader shader = NativeModelVertexShaderOfLocked(request.vertex_shader, vertex);
  // The key takes the size of the vertex data, not its contents, so draws that differ only in
  // vertex values share one cached mesh.
  const NativeMeshKey key = MakeImmediateMeshKey(request.vertices.size(), request.declaration, request.vertex_shader,
                                                 request.reversed, request.primitive);
  NativeMeshRequest mesh;
  // Rounded down to whole elements, as in PublishedDeclarationWordsLocked: 30 bytes are passed as
  // 24.
  mesh.declaration = {request.elements->bytes.data(), request.elements->bytes.size() / 12 * 12};
  mesh.guest_stride = request.stride;
  mesh.vertices = request.vertices;
  mesh.indices = {pattern->bytes.data(), pattern->bytes.size()};
  mesh.index_size = 2;
  mesh.declaration_identity = request.elements;
  mesh.generated_indices = pattern;
  mesh.recorder = recorder;
  NativeIndexedMesh* made = resources.immediate_mesh_cache.Acquire(backend, shader.mesh, key, std::move(mesh));
  if (made == nullptr) throw std::runtime_error("native immediate mesh cache gave no mesh");
  return *made;
}

// The pointer leads into the registry's own entry, so it is good only while that entry stays in
// place. A non-null result has base bindings, which UtilityVertexVariantLocked dereferences
// unchecked.
RegisteredShader* FindRegisteredShaderLocked(Bridge& bridge, std::uint32_t handle) {
  auto& shaders = ResourcesLocked(bridge).registries.shaders;
  const auto found = shaders.find(handle);
  if (found == shaders.end() || !found->second.bindings) return nullptr;
  return &found->second;
}

ShaderBindings& UtilityVertexVariantLocked(RegisteredShader& shader, bool reversed) {
  if (!reversed) return *shader.bindings;
  if (!shader.reversed_bindings) throw std::runtime_error("native vertex shader has no reverse-depth variant");
  // Constants are written to the base bindings, so the variant would draw with stale values unless
  // they are copied over on each call; that copy needs matching layouts.
  if (shader.same_layout) shader.reversed_bindings->MirrorConstants(*shader.bindings);
  return *shader.reversed_bindings;
}

// program.vertex and program.pixel must be set, since both paths dereference them. A returned
// recorder is the one to draw through; null means the context itself has been bound and the caller
// draws on it.
NativeBackendRecorder* PrepareUtilityDrawLocked(Bridge& bridge, const NativeSceneCpuWindow<GuestReader>& window,
                                                std::uint32_t device, const NativeUtilityProgram& program,
                                                const NativeRenderSurface* target, NativeRenderStateUser user) {
  const bool reuse_off = NativeReuseSwitchedOff() || FLAGS_qel_native_reuse_off_storage_();
  // Resolved before the paths split, so both go through the state lookup, though only the direct
  // path binds the object here; the recorder gets the raw words.
  NativeD3D11StateObject& state = IndexedRenderStateLocked(bridge, program.words, user, reuse_off);
  const bool reversed = program.viewport.depth_inverted;
  if (NativeSeamDrawsEnabled()) {
    NativeRecordedDrawRequest request;
    request.vertex = program.vertex;
    request.pixel = program.pixel;
    request.vertex_code = RecordedShaderCodeOf(*program.vertex);
    request.pixel_code = RecordedShaderCodeOf(*program.pixel);
    request.viewport = program.viewport;
    request.render_words = program.words;
    request.input_elements = program.elements;
    request.input_layout_hash = program.layout_hash;
    // The low bit separates the two depth variants of one shader. The 64-bit widening keeps the
    // handle's top bit: 0x82000000 gives 0x104000000, or 0x104000001 when reversed.
    request.vertex_key = std::uint64_t{program.pair.vertex_shader} * 2 + (reversed ? 1 : 0);
    request.pixel_key = program.pair.pixel_shader;
    request.topology = program.topology;
    return &BindRecordedDrawLocked(bridge, window, device, request, target);
  }
  NativeD3D11DirectDraw* direct = NativeDirectDrawLocked(bridge);
  if (direct == nullptr) throw std::runtime_error("native utility direct draw has no Direct3D 11 context");
  // Outside a scene the draw goes to the record's output surface, which no
  // guest target scope names.
  if (target != nullptr && target->target) {
    direct->BindColourTarget(*target->target);
  } else {
    direct->RestoreGuestTargets();
  }
  // The context's binds are no longer what the scene recorder left.
  ++bridge.bound_state_epoch;
  // Starts from zero for each draw, so no generation carries over from an earlier one.
  std::uint64_t generation = 0;
  BindIndexedRenderState(state, window, device, generation);
  direct->ApplyViewport(program.viewport);
  direct->BindShaderSet(*program.vertex);
  direct->BindShaderSet(*program.pixel);
  return nullptr;
}

}  // namespace qel::native
