/*
 * Draws planned post passes as quads through the bridge's recorder. CheckShaders finds a pass's
 * two shaders and makes the vertex shader's stream ahead of time. Draw looks the shaders up again,
 * picks and checks the target surface, fills in constants, textures and samplers, switches the
 * current target and records the quad. A pass that is not the screen pass is then resolved and its
 * result put in the texture registry, where a later pass finds it by guest texture address, so
 * passes must be drawn in plan order. The registries, the stream map and the draw counter are
 * shared state that relies on the caller's locks.
 */
#include "native_graphics/hooks/post/native_bridge_post_sink.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <utility>
#include <vector>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_guest_target_state.h"
#include "native_graphics/resources/native_guest_targets.h"
#include "native_graphics/resources/native_immediate_geometry.h"
#include "native_graphics/resources/native_post_quad_match.h"
#include "native_graphics/resources/native_sampler_translation.h"

#if defined(_WIN32)
#include <d3d11.h>

#include "native_graphics/resources/native_post_quad_stream.h"
#endif

namespace qel::native {
namespace {

// Byte offset in the technique record of the word that holds the address of its shader pair.
constexpr std::uint32_t kTechniqueShaders = 0x6C;
// The post passes' fixed render state: no blending, depth, culling, alpha
// test or scissor, all channels written.
constexpr NativeGuestRenderState kPostQuadState{0x10001, 0, 0, 0, 0xF, 0};
// The post-quad layout's identity in the pipeline key.
constexpr std::uint64_t kPostQuadLayoutTag = 0x9E3779B97F4A7C02ull;

std::uint64_t g_uninitialized_draws = 0;

[[noreturn]] void Overflow() { throw std::runtime_error("guest shader reference overflow"); }

std::uint32_t Word(const GuestReader& reader, std::uint32_t address) { return ReadGuestU32(reader, address); }

struct PassShaders {
  std::uint32_t vertex_key = 0;
  std::uint32_t pixel_key = 0;
  RegisteredShader* vertex = nullptr;
  RegisteredShader* pixel = nullptr;
};

// Follows guest pointers from the technique to its two shader keys. The pair's first word leads to
// a record that starts with the vertex key; its second word leads to a record with the pixel key
// at offset 4. The returned pointers lead into the registry's own entries, so they hold only as
// long as those entries do. Throws when either shader is unregistered or has no bindings, so
// callers may dereference both without a check.
PassShaders ReadPassShaders(Bridge& bridge, const GuestReader& reader, const NativePostPass& pass) {
  // Guest addresses are 32 bits wide and the sum below must not wrap: 0xFFFFFF94 + 0x6C would be
  // 0, while 0xFFFFFF93 still gives 0xFFFFFFFF. The two checks against 0xFFFFFFFC do the same for
  // an offset of 4.
  if (pass.technique >= 0xFFFFFF94u) Overflow();
  const std::uint32_t pair = Word(reader, pass.technique + kTechniqueShaders);
  if (pair >= 0xFFFFFFFCu) Overflow();
  PassShaders shaders;
  shaders.vertex_key = Word(reader, Word(reader, pair));
  const std::uint32_t pixel_record = Word(reader, pair + 4);
  if (pixel_record >= 0xFFFFFFFCu) Overflow();
  shaders.pixel_key = Word(reader, pixel_record + 4);
  auto& registered = ResourcesLocked(bridge).registries.shaders;
  const auto vertex = registered.find(shaders.vertex_key);
  const auto pixel = registered.find(shaders.pixel_key);
  if (vertex == registered.end() || pixel == registered.end() || !vertex->second.bindings ||
      !pixel->second.bindings) {
    throw std::runtime_error(fmt::format("{} technique {:#x} shaders {:#x}/{:#x} are not registered natively",
                                         PostPassKindName(pass.kind), pass.technique, shaders.vertex_key,
                                         shaders.pixel_key));
  }
  shaders.vertex = &vertex->second;
  shaders.pixel = &pixel->second;
  return shaders;
}

// The floats in the guest's byte order, into `bytes` (its storage kept).
void BigEndianFloats(const std::vector<float>& values, std::vector<std::uint8_t>& bytes) {
  // Resizing keeps the capacity, so a buffer reused across constants stops allocating once it has
  // held the largest one.
  bytes.resize(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Shifting the bit pattern gives the same bytes on any host: 1.0f is 0x3F800000 and is stored
    // as 3F 80 00 00.
    const std::uint32_t word = std::bit_cast<std::uint32_t>(values[i]);
    bytes[4 * i + 0] = static_cast<std::uint8_t>(word >> 24);
    bytes[4 * i + 1] = static_cast<std::uint8_t>(word >> 16);
    bytes[4 * i + 2] = static_cast<std::uint8_t>(word >> 8);
    bytes[4 * i + 3] = static_cast<std::uint8_t>(word);
  }
}

// Packs the quad as x, y, u, v per vertex, each float in big-endian order. A vertex takes 16
// bytes, so the 64-byte block has room for exactly four; the writes are not bounds-checked, so a
// larger vertex or a fifth one needs a larger block here and in Draw.
std::array<std::uint8_t, 64> QuadBlock(const PostQuad& quad) {
  std::array<std::uint8_t, 64> block{};
  std::size_t at = 0;
  for (const PostQuadVertex& v : quad.vertices) {
    for (const float value : {v.x, v.y, v.u, v.v}) {
      const std::uint32_t word = std::bit_cast<std::uint32_t>(value);
      block[at++] = static_cast<std::uint8_t>(word >> 24);
      block[at++] = static_cast<std::uint8_t>(word >> 16);
      block[at++] = static_cast<std::uint8_t>(word >> 8);
      block[at++] = static_cast<std::uint8_t>(word);
    }
  }
  return block;
}

// Clears every Direct3D 11 pixel and vertex shader resource slot. Draw calls it between recording
// the quad and resolving the target, so that no texture is still bound as a shader input while the
// resolve works on the surfaces. On other platforms it does nothing.
void UnbindShaderResources(Bridge& bridge) {
#if defined(_WIN32)
  constexpr std::uint32_t kShaderResourceSlots = 128;
  if (ID3D11DeviceContext* context = bridge.d3d11_context.get()) {
    std::array<ID3D11ShaderResourceView*, kShaderResourceSlots> none{};
    context->PSSetShaderResources(0, kShaderResourceSlots, none.data());
    context->VSSetShaderResources(0, kShaderResourceSlots, none.data());
  }
#else
  (void)bridge;
#endif
}

// The post-quad streams by vertex shader: the one-time check that the
// shader can draw post quads (a native program, and on Direct3D 11 the
// post-quad input layout), kept while the bridge lives. Under the bridge
// mutex.
std::map<std::pair<const ShaderBindings*, const void*>, std::shared_ptr<void>>& PostQuadStreams() {
  static std::map<std::pair<const ShaderBindings*, const void*>, std::shared_ptr<void>> streams;
  return streams;
}

// The bytecode identity is part of the key so that bindings at the same address but with other
// bytecode do not inherit an earlier check.
std::pair<const ShaderBindings*, const void*> StreamKey(const ShaderBindings& vertex) {
  return {&vertex, vertex.BytecodeIdentity()};
}

// Runs the check at most once per key when it succeeds. The map entry is created, still null,
// before the stream is; if making the stream throws, the null entry stays, HasPostQuadStreamLocked
// reads it as absent, and the next call tries again.
void EnsurePostQuadStream(Bridge& bridge, const ShaderBindings& vertex) {
  if (HasPostQuadStreamLocked(vertex)) return;
  std::shared_ptr<void>& stream = PostQuadStreams()[StreamKey(vertex)];
#if defined(_WIN32)
  stream = std::make_shared<NativePostQuadStream>(bridge.d3d11_device.get(), vertex.Shader());
#else
  (void)bridge;
  // With no layout to create, any non-null pointer serves as the mark that the check is done.
  stream = std::make_shared<int>(0);
#endif
}

// Decides whether the quad is known to define every pixel of the target. On Direct3D 11 the match
// works on the shader objects; elsewhere it gets only the entry names and no bytecode. Draw turns
// the answer into the surface's `written` flag.
bool CoversWholeTarget(const ShaderBindings& vertex, const ShaderBindings& pixel, NativeByteSpan block,
                       const NativeViewport& viewport, std::uint32_t width, std::uint32_t height, bool complete) {
#if defined(_WIN32)
  return MatchesPostQuadShaders(vertex.Shader(), pixel.Shader(), block, viewport, kPostQuadState, width, height,
                                complete);
#else
  const NativePostQuadShaderFacts vertex_facts{false, {}, vertex.EntryName()};
  const NativePostQuadShaderFacts pixel_facts{true, {}, pixel.EntryName()};
  return MatchesPostQuadShaders(vertex_facts, pixel_facts, block, viewport, kPostQuadState, width, height,
                                complete);
#endif
}

// A texture of the pass that is its own target's previous content.
bool ReadsHistory(const NativePostPass& pass, const NativePostTexture& texture) {
  return !pass.is_screen && pass.kind == PostPassKind::DownsampleTone && texture.texture == pass.target_texture;
}

bool ReadsHistory(const NativePostPass& pass, const std::string& name) {
  return std::any_of(pass.textures.begin(), pass.textures.end(),
                     [&](const NativePostTexture& texture) { return texture.name == name && ReadsHistory(pass, texture); });
}

// Undoes the pass's target push on every way out.
class PushedTarget {
 public:
  // Saves the current colour target on the scope stack before replacing it, which is what lets the
  // destructor put it back. An address with no registered target makes the current target 0.
  PushedTarget(Bridge& bridge, std::uint32_t target_address) : bridge_(bridge) {
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    registries.render_target_scopes.push_back({target_address, registries.current_colour_target});
    const auto found = registries.render_targets.find(target_address);
    registries.current_colour_target = found != registries.render_targets.end() ? found->second.surface : 0;
    RestoreGuestTargetsLocked(GuestTargetStateLocked(bridge));
  }
  // Runs when Draw returns or throws. The registry state is put back before the re-binding is
  // tried, and exceptions from the re-binding are swallowed, because one leaving a destructor
  // would end the program.
  ~PushedTarget() {
    NativeResourceRegistries& registries = ResourcesLocked(bridge_).registries;
    if (!registries.render_target_scopes.empty()) {
      registries.current_colour_target = registries.render_target_scopes.back().previous_colour_target;
      registries.render_target_scopes.pop_back();
    }
    try {
      RestoreGuestTargetsLocked(GuestTargetStateLocked(bridge_));
    } catch (...) {
      // Restoring only re-binds; the state above is what counts.
    }
  }
  PushedTarget(const PushedTarget&) = delete;
  PushedTarget& operator=(const PushedTarget&) = delete;

 private:
  Bridge& bridge_;
};

}  // namespace

std::uint64_t& NativePostUninitializedDrawsLocked() { return g_uninitialized_draws; }

// A missing history texture is forgiven through ReadsHistory, but a missing sampler is not, not
// even the history's own.
bool PostPassBindingsComplete(const NativePostPass& pass, const ShaderBindings& pixel) {
  for (const auto& [name, slot] : pixel.TextureNames()) {
    if (pixel.BoundTexture(name) == nullptr && !ReadsHistory(pass, name)) return false;
  }
  for (const auto& [name, slot] : pixel.SamplerNames()) {
    if (pixel.BoundSampler(name) == nullptr) return false;
  }
  return true;
}

bool HasPostQuadStreamLocked(const ShaderBindings& vertex) {
  const auto found = PostQuadStreams().find(StreamKey(vertex));
  return found != PostQuadStreams().end() && found->second != nullptr;
}

void NotePostQuadStreamCheckedForTest(const ShaderBindings& vertex, bool checked) {
  if (checked) {
    PostQuadStreams()[StreamKey(vertex)] = std::make_shared<int>(0);
  } else {
    PostQuadStreams().erase(StreamKey(vertex));
  }
}

// Checks from the target's registration through to the texture map; a failed step answers false
// and nothing is changed.
bool TargetHoldsResolvedTexture(const NativeResourceRegistries& registries, std::uint32_t target_address,
                                std::uint32_t target_texture, std::int32_t width, std::int32_t height) {
  const auto target = registries.render_targets.find(target_address);
  if (target == registries.render_targets.end() || target->second.texture != target_texture) return false;
  const NativeRenderSurface& surface = target->second.native;
  // Negative extents are refused before the casts, since -1 would otherwise become 4294967295.
  if (width < 0 || height < 0 || surface.Width() != static_cast<std::uint32_t>(width) ||
      surface.Height() != static_cast<std::uint32_t>(height)) {
    return false;
  }
  const auto texture = registries.textures.find(target_texture);
  if (texture == registries.textures.end() || !texture->second.valid) return false;
  // Both sides must be the same texture object. If something else has since been stored under this
  // guest texture address, the target's own result is no longer what a pass would sample.
  return texture->second.texture != nullptr && texture->second.texture == surface.result.texture &&
         surface.result.valid;
}

// Only an off-screen DownsampleTone pass can be held; for it the answer depends on Draw having
// published the earlier result under the same texture address.
bool BridgePostSink::HoldHistory(const NativePostPass& pass) {
  if (pass.kind != PostPassKind::DownsampleTone || pass.is_screen) return false;
  return TargetHoldsResolvedTexture(ResourcesLocked(bridge_).registries, pass.target_address, pass.target_texture,
                                    pass.width, pass.height);
}

// The stream made here stays in the map, so the later Draw of this pass finds its check already
// done.
void BridgePostSink::CheckShaders(const NativePostPass& pass) {
  const PassShaders shaders = ReadPassShaders(bridge_, reader_, pass);
  EnsurePostQuadStream(bridge_, *shaders.vertex->bindings);
}

// Records one pass. The target is looked up and checked before the shaders' constants or bindings
// change, and the current target is switched only after the bindings have passed the self-sampling
// checks. A refusal throws; the pass is then neither counted nor published.
void BridgePostSink::Draw(const NativePostPass& pass) {
  const char* kind = PostPassKindName(pass.kind);
  PassShaders shaders = ReadPassShaders(bridge_, reader_, pass);
  ShaderBindings& vertex = *shaders.vertex->bindings;
  ShaderBindings& pixel = *shaders.pixel->bindings;
  NativeResourceRegistries& registries = ResourcesLocked(bridge_).registries;

  NativeRenderSurface* surface = nullptr;
  if (pass.is_screen) {
    auto& scenes = FullSceneStateLocked(bridge_).scenes;
    const auto record = scenes.find(owner_);
    if (record == scenes.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
    NativeFullScene& scene = record->second;
    if (!scene.output_surface) throw std::runtime_error("the screen pass has no native output surface");
    surface = &*scene.output_surface;
  } else {
    const auto found = registries.render_targets.find(pass.target_address);
    if (found == registries.render_targets.end()) {
      throw std::runtime_error(fmt::format("pass {} ({}) target {:#x} is not a registered native target", pass.index,
                                           kind, pass.target_address));
    }
    // A target address can be registered again with another texture. Drawing then would publish
    // the result under an address that the later passes of this plan do not read.
    if (found->second.texture != pass.target_texture) {
      throw std::runtime_error(fmt::format("pass {} ({}) target {:#x} texture {:#x}, planned {:#x}", pass.index, kind,
                                           pass.target_address, found->second.texture, pass.target_texture));
    }
    surface = &found->second.native;
  }
  // The viewport below is built from the planned size, so a surface of another size would be drawn
  // in part or beyond its edge.
  if (surface->Width() != static_cast<std::uint32_t>(pass.width) ||
      surface->Height() != static_cast<std::uint32_t>(pass.height)) {
    throw std::runtime_error(fmt::format("pass {} ({}) target is {}x{}, planned {}x{}", pass.index, kind,
                                         surface->Width(), surface->Height(), pass.width, pass.height));
  }

  // One buffer for every constant of the sink's passes.
  for (const NativePostConstant& constant : pass.constants) {
    BigEndianFloats(constant.values, constant_bytes_);
    pixel.UploadGuestConstants(constant.name, constant_bytes_);
  }

  // All samplers are obtained before the first binding changes, so a missing technique record
  // throws while the pixel shader still has its former textures and samplers. The pairs point into
  // `pass.textures`, which must not change while they are used.
  std::vector<std::pair<const NativePostTexture*, NativeBackendSampler*>> pairs;
  pairs.reserve(pass.textures.size());
  NativeRenderBackend& backend = EnsureSceneBackendLocked(bridge_);
  const auto anisotropy = static_cast<std::uint32_t>(FLAGS_qel_native_anisotropic_filtering_storage_());
  for (const NativePostTexture& texture : pass.textures) {
    const NativePostTechniqueSampler* sampler = pass.FindTechniqueSampler(texture.name);
    if (sampler == nullptr) {
      throw std::runtime_error(
          fmt::format("{} technique {:#x} has no texture record for {}", kind, pass.technique, texture.name));
    }
    GuestSamplerKey key = sampler->key;
    ApplyGuestSamplerOverrides(key, anisotropy);
    pairs.emplace_back(&texture, ActivationObservationLocked().samplers.SamplerForKey(backend, key));
  }

  try {
    // Marks are cleared first and unmarked bindings dropped after the loop, so that textures left
    // from an earlier draw with this shader do not leak into this pass.
    pixel.ResetTextureMarks();
    for (const auto& [texture, sampler] : pairs) {
      // Stays null when the texture is unknown or its content is not valid. The null is still
      // bound, and PostPassBindingsComplete later finds the gap.
      std::shared_ptr<NativeBackendTexture> bound;
      if (const auto found = registries.textures.find(texture->texture);
          found != registries.textures.end() && found->second.valid) {
        bound = found->second.texture;
      }
      // The plan may list a texture the pixel shader does not declare; it is skipped rather than
      // refused.
      if (pixel.TextureNames().count(texture->name) == 0) continue;
      pixel.BindNamedTexture(texture->name, std::move(bound));
      // A shader compiled from separate objects names the texture's sampler
      // "<name>_sampler", as the translated shaders do.
      const std::string* sampler_name = &texture->name;
      std::string separate;
      // For a texture named "bloom", a sampler named "bloom" is preferred and "bloom_sampler" is
      // the fallback.
      if (pixel.SamplerNames().count(texture->name) == 0) {
        separate = texture->name + "_sampler";
        sampler_name = &separate;
      }
      if (pixel.SamplerNames().count(*sampler_name) == 0) {
        throw std::runtime_error("native post sampler has no binding: " + texture->name);
      }
      pixel.BindNamedSampler(*sampler_name, sampler);
    }
    pixel.DropUnmarkedBindings();
  } catch (...) {
    // A half-bound set must not survive into the next draw that uses this shader.
    pixel.ClearTextures();
    pixel.ClearSamplers();
    throw;
  }

  // Reading the surface being drawn into is refused for every pass. The resolved copy tested next
  // is a separate texture, so a pass that MaySampleOwnTarget allows can read it; this is how a
  // tone pass reads its history.
  if (surface->target && pixel.HoldsTexture(surface->target->Texture())) {
    throw std::runtime_error(fmt::format("pass {} ({}) samples the surface it draws into", pass.index, kind));
  }
  if (surface->result.texture && pixel.HoldsTexture(surface->result.texture.get()) && !pass.MaySampleOwnTarget()) {
    throw std::runtime_error(fmt::format("pass {} ({}) samples its own target", pass.index, kind));
  }

  // Lives until the end of Draw, so the pushed target stays current through the resolve below. The
  // screen pass pushes nothing: it closes the open scene, leaves no guest colour target, and names
  // its owner's output as pending, and these changes outlast the call.
  std::optional<PushedTarget> pushed;
  if (pass.is_screen) {
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge_);
    registries.current_colour_target = 0;
    scenes.open_owner = 0;
    scenes.pending_output_owner = owner_;
    RestoreGuestTargetsLocked(GuestTargetStateLocked(bridge_));
  } else {
    pushed.emplace(bridge_, pass.target_address);
  }

  const std::array<std::uint8_t, 64> block = QuadBlock(pass.quad);
  const NativeByteSpan vertices(block.data(), block.size());
  const auto width = static_cast<std::uint32_t>(pass.width);
  const auto height = static_cast<std::uint32_t>(pass.height);
  NativeViewport viewport = MakeNativeViewportStrict(0, 0, width, height, 0.0f, 1.0f, false, {});
  // Tested with the viewport still at 0,0. The half-pixel shift below comes afterwards, so it
  // cannot make a full-target quad look partial; a quad that does not cover the target is not
  // shifted at all.
  const bool whole =
      CoversWholeTarget(vertex, pixel, vertices, viewport, width, height, PostPassBindingsComplete(pass, pixel));
  if (whole && pixel_centre_offset_ != 0.0f) {
    viewport.viewport.x += pixel_centre_offset_;
    viewport.viewport.y += pixel_centre_offset_;
  }
  EnsurePostQuadStream(bridge_, vertex);

  // Checks both shaders' constant buffer slots against the recorder's limit before anything is
  // recorded.
  for (const ShaderBindings* set : {&vertex, &pixel}) {
    for (const ShaderBindings::ConstantBuffer& buffer : set->ConstantBuffers()) {
      if (buffer.slot >= kRecordedConstantSlots) throw std::out_of_range("invalid array<T, N> subscript");
    }
  }
  NativeRecordedDrawRequest request;
  request.vertex = &vertex;
  request.pixel = &pixel;
  request.vertex_code = RecordedShaderCodeOf(vertex);
  request.pixel_code = RecordedShaderCodeOf(pixel);
  request.viewport = viewport;
  request.render_words = {kPostQuadState.blend_control, kPostQuadState.depth_control, kPostQuadState.raster_control,
                          kPostQuadState.alpha_control, kPostQuadState.color_write_mask,
                          kPostQuadState.scissor_enable};
  request.input_elements = PostQuadInputLayout();
  request.input_layout_hash = kPostQuadLayoutTag;
  // Widened to 64 bits before doubling, so the top bit is kept: 0x80000001 becomes 0x100000002 and
  // not 2.
  request.vertex_key = std::uint64_t{shaders.vertex_key} * 2;
  request.pixel_key = shaders.pixel_key;
  request.topology = static_cast<std::uint32_t>(NativeBackendTopology::TriangleList);
  // Refuses a device address to which adding 0x2860 would wrap past 32 bits: 0xFFFFD7A0 + 0x2860
  // is 0.
  if (device_ >= 0xFFFFD7A0u) Overflow();
  NativeBackendRecorder& recorder =
      BindRecordedDrawLocked(bridge_, reader_, device_, request, pass.is_screen ? surface : nullptr);
  RecordPostQuads(recorder, vertices);

  // Must be set before the resolve below, which yields a valid result only for a written surface.
  surface->written = whole;
  if (!whole) ++g_uninitialized_draws;

  if (!pass.is_screen) {
    UnbindShaderResources(bridge_);
    // The entry is looked up afresh after the draw, and its absence is an error.
    const auto again = registries.render_targets.find(pass.target_address);
    if (again == registries.render_targets.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
    NativeRenderTargetEntry& entry = again->second;
    ResolveNativeRenderSurface(SceneRecorderLocked(bridge_), entry.native);
    if (entry.native.result.valid) {
      ++registries.valid_resolves;
    } else {
      ++registries.unwritten_resolves;
    }
    // The slots were cleared and the target resolved outside the recorded draw path, so remembered
    // bindings no longer describe the context; the next draw must bind its state again.
    ++bridge_.bound_state_epoch;
    RecordedStateLocked(bridge_).Forget();
    // Published even when the result is not valid. That replaces an older entry, so a later pass
    // binds null instead of sampling stale content.
    registries.textures.insert_or_assign(entry.texture, entry.native.result);
  }
}

}  // namespace qel::native
