/*
 * Turns one effect draw into an activation: the bindings, render state and declaration its
 * vertices are recorded with. ActivateNativeFullFrameEffectLocked puts the draw's texture into the
 * guest's sampler records, resolves the technique's material program, places the pass camera in a
 * copy of its constants, and matches constants, textures and samplers to the shaders. It then
 * merges the draw's own blend and depth choices with the program's state overrides. The order
 * matters, because the program is looked up after the texture is written. The registries and the
 * activation observation are shared state, so the caller must hold the bridge lock.
 */
#include "native_graphics/hooks/draw/native_full_frame_effect_activation.h"

#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/backend/native_render_state.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_effect_draw.h"
#include "native_graphics/hooks/draw/native_material_resource_matching.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/hooks/frame/native_full_frame_host.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_full_frame_pass_state.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_declaration.h"
#include "native_graphics/resources/native_sampler_translation.h"
#include "native_graphics/scene/native_scene_pass_camera.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

constexpr int kPhaseEffectActivate = 115;
// Bounds a count read from guest memory, so a damaged list cannot start a long run of guest
// writes.
constexpr std::uint32_t kMaxSamplerEntries = 64;
constexpr std::uint32_t kDeviceHolder = 0x8257BFB4;
constexpr std::uint32_t kThreeFloats = 0x002A23B9;
constexpr std::uint32_t kTwoFloats = 0x002C23A5;
constexpr std::uint32_t kFourFloats = 0x001A23A6;
constexpr std::uint32_t kPackedColour = 0x00182886;
constexpr std::uint32_t kUsagePosition = 0;
constexpr std::uint32_t kUsageTexcoord = 5;
constexpr std::uint32_t kUsageColour = 10;

[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

// address + offset, refused when it would pass the 32-bit guest space.
std::uint32_t At(std::uint32_t address, std::uint64_t offset, std::uint64_t length = 4) {
  // Summed in 64 bits so that a wrap shows: address 0xFFFFFFFC with offset 0 and length 4 just
  // fits, offset 1 is refused.
  if (std::uint64_t{address} + offset + length > 0x100000000ull) Fail("guest shader reference overflow");
  return static_cast<std::uint32_t>(address + offset);
}

std::uint32_t Word(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t address, std::uint64_t offset) {
  return kuv::LoadBE32(window.Bytes(At(address, offset), 4));
}

struct Element {
  std::uint32_t offset;
  std::uint32_t type;
  std::uint32_t usage;
  std::uint32_t index;
};

// Lays the elements out as 12-byte big-endian records, the form MakeNativeDeclaration takes.
std::shared_ptr<const NativeDeclaration> Declare(std::initializer_list<Element> elements) {
  std::vector<std::uint8_t> bytes(elements.size() * 12);
  std::size_t at = 0;
  for (const Element& e : elements) {
    kuv::StoreBE32(bytes.data() + at, e.offset);
    kuv::StoreBE32(bytes.data() + at + 4, e.type);
    // Usage 5 with index 1 packs to 0x00050100.
    kuv::StoreBE32(bytes.data() + at + 8, e.usage << 16 | e.index << 8);
    at += 12;
  }
  return MakeNativeDeclaration(bytes);
}

struct FixedDeclarations {
  std::shared_ptr<const NativeDeclaration> particle;
  std::shared_ptr<const NativeDeclaration> wire;
  std::shared_ptr<const NativeDeclaration> ribbon;
};

const FixedDeclarations& Declarations() {
  // Built once, at the first call. The offsets have to agree with the host vertex records: a
  // particle vertex has its texture coordinate at 12, phase and size together at 20 as a second
  // one, and its colour at 28, 44 bytes in all. A change to those structs needs the same change
  // here.
  static const FixedDeclarations declarations{
      Declare({{0, kThreeFloats, kUsagePosition, 0},
               {12, kTwoFloats, kUsageTexcoord, 0},
               {20, kTwoFloats, kUsageTexcoord, 1},
               {28, kFourFloats, kUsageColour, 0}}),
      Declare({{0, kThreeFloats, kUsagePosition, 0}, {12, kPackedColour, kUsageColour, 0}}),
      Declare({{0, kThreeFloats, kUsagePosition, 0},
               {12, kTwoFloats, kUsageTexcoord, 0},
               {20, kFourFloats, kUsageColour, 0}}),
  };
  return declarations;
}

// Register r of a transposed matrix holds elements r, r + 4, r + 8, r + 12.
std::vector<std::uint8_t> CameraBytes(const NativeMatrix& matrix, bool transposed) {
  std::vector<std::uint8_t> bytes(64);
  for (std::uint32_t r = 0; r < 4; ++r) {
    for (std::uint32_t c = 0; c < 4; ++c) {
      // Without transposing, register 1 holds elements 4 to 7.
      const float value = transposed ? matrix[r + 4 * c] : matrix[4 * r + c];
      kuv::StoreBE32(bytes.data() + 16 * r + 4 * c, std::bit_cast<std::uint32_t>(value));
    }
  }
  return bytes;
}

// Replaces the values of global constants that carry one of four camera names; the others keep
// what the material gave them.
void PlaceCamera(std::vector<NativeMaterialConstantValue>& constants, const NativeScenePassCamera& camera) {
  for (NativeMaterialConstantValue& constant : constants) {
    if (constant.global == 0) continue;
    const NativeMatrix* matrix = nullptr;
    bool transposed = true;
    if (constant.name == "g_mView") {
      matrix = &camera.view;
    } else if (constant.name == "g_mProjection") {
      matrix = &camera.projection;
    } else if (constant.name == "g_mViewProjection") {
      matrix = &camera.view_projection;
    } else if (constant.name == "g_mViewTranspose") {
      matrix = &camera.view;
      // The other matrices are written transposed, so the transpose of the view is the same matrix
      // written in its own order.
      transposed = false;
    }
    if (matrix == nullptr) continue;
    // Four registers of 16 bytes. Another size is refused, because the assignment below would
    // change the length of the constant.
    if (constant.bytes.size() != 64) Fail("native pass camera requires four registers");
    constant.bytes = CameraBytes(*matrix, transposed);
  }
}

// Plain pointers into the shader registry, usable only while its entries stay in place. The entry
// is kept as well because it leads to the reversed bindings.
struct ShaderPair {
  ShaderBindings* vertex = nullptr;
  ShaderBindings* pixel = nullptr;
  RegisteredShader* vertex_entry = nullptr;
};

ShaderPair FindShaders(Bridge& bridge, const NativeSceneMaterialProgram& program) {
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  const auto vertex = registries.shaders.find(program.vertex_shader);
  const auto pixel = registries.shaders.find(program.pixel_shader);
  if (vertex == registries.shaders.end() || pixel == registries.shaders.end() || !vertex->second.bindings ||
      !pixel->second.bindings) {
    Fail("native effect shaders are not registered");
  }
  return {vertex->second.bindings.get(), pixel->second.bindings.get(), &vertex->second};
}

// Without a bias this is the plain anisotropy option. Otherwise bit 30 marks a packed word with
// the bias in ten bits from bit 8 and the anisotropy plus one in the low byte: bias 2 and
// anisotropy 4 give 0x40000205. A negative bias keeps its low ten bits, so -1 fills the field.
std::uint32_t SamplerAdjustment() {
  const std::int32_t bias = ThisThreadViewState().lod_bias;
  const std::uint32_t anisotropy = static_cast<std::uint32_t>(FLAGS_qel_native_anisotropic_filtering_storage_());
  if (bias == 0) return anisotropy;
  return ((static_cast<std::uint32_t>(bias) << 8) & 0x3FF00u) | ((anisotropy + 1) & 0xFFu) | 0x40000000u;
}

}  // namespace

void ApplyNativeEffectDrawState(NativeMaterialState& state, const NativeEffectDraw& item) {
  if (item.blend == 0 || item.blend == 1) {
    const std::uint32_t factors = item.blend == 1 ? 0x0101u : 0x0706u;
    // Replaces the two five-bit factor fields in the low half; bits 5 to 7 and the upper half stay
    // as requested.
    state.requested_blend_control = (state.requested_blend_control & ~0x1F1Fu) | factors;
    // The effective word follows the request only when the top flag is set. With the second flag
    // it takes the request whole; without it the low half is used twice, so 0x00010706 becomes
    // 0x07060706.
    if ((state.blend_flags & 0x80000000u) != 0) {
      const std::uint32_t requested = state.requested_blend_control;
      state.blend_control =
          (state.blend_flags & 0x40000000u) != 0 ? requested : (requested & 0xFFFFu) | (requested & 0xFFFFu) << 16;
    }
  }
  // Only an override of 1 touches the depth word, and then only its bit 2.
  if (item.depthWriteOverride == 1) {
    state.depth_stencil_control = (state.depth_stencil_control & ~4u) | (item.depthWrite != 0 ? 4u : 0u);
  }
}

// The reference points into a function static and stays valid after the call. Layouts 1 and 2
// share the ribbon declaration, as they share the 36-byte stride.
const std::shared_ptr<const NativeDeclaration>& NativeEffectDeclaration(std::uint8_t layout) {
  const FixedDeclarations& fixed = Declarations();
  return layout == 0 ? fixed.particle : layout == 3 ? fixed.wire : fixed.ribbon;
}

// Chooses by the same rule as NativeEffectDeclaration; the two must change together, or an
// activation would carry one declaration under the identity of another.
std::uint32_t NativeEffectDeclarationIdentity(std::uint8_t layout) {
  return layout == 0   ? kNativeParticleDeclarationIdentity
         : layout == 3 ? kNativeWireDeclarationIdentity
                       : kNativeRibbonDeclarationIdentity;
}

// A sampler offset of 0, as for slot 3, means there is no sampler list to write. Slot 2 and
// unlisted slots take the default pair.
NativeEffectTechniqueOffsets NativeEffectTechniqueOffsetsOf(std::uint8_t slot) {
  switch (slot) {
    case 0: return {244, 272};
    case 1: return {288, 316};
    case 3: return {160, 0};
    case 4: return {172, 200};
    default: return {188, 216};
  }
}

NativeFullFrameEffectActivation ActivateNativeFullFrameEffectLocked(Bridge& bridge, const GuestReader& reader,
                                                                    const NativeSceneCpuWindow<GuestReader>& window,
                                                                    const NativeEffectDraw& item,
                                                                    const NativeScenePassCamera& camera,
                                                                    const NativeViewportState& viewport,
                                                                    const NativeFullFramePassTargets& targets) {
  HookTiming timing(kPhaseEffectActivate);
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;

  // Texture 0 stands for an untextured draw and skips this check and the sampling check below.
  if (item.texture != 0) {
    const auto found = registries.textures.find(item.texture);
    if (found == registries.textures.end() || !found->second.texture || !found->second.valid) {
      Fail("native effect texture is not decoded");
    }
  }

  const NativeEffectTechniqueOffsets offsets = NativeEffectTechniqueOffsetsOf(item.techniqueSlot);
  const std::uint32_t owner = item.techniqueOwner;
  if (offsets.samplers != 0) {
    // The record holds the list's address at 4 and its length at 12; for slot 0 that is 276 and
    // 284 bytes into the owner.
    const std::uint32_t list = Word(window, owner, offsets.samplers + 4);
    const std::uint32_t count = Word(window, owner, offsets.samplers + 12);
    if (count > kMaxSamplerEntries) Fail("native effect sampler list is too long");
    // As the guest's own draw does, before anything can refuse the draw.
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t sampler = Word(window, list, 4ull * i);
      // Has to come before the material lookup, whose texture entries are then compared with this
      // texture. A later failure does not take the write back.
      window.WriteU32(At(sampler, 4), item.texture);
    }
  }

  const std::uint32_t material_address = Word(window, owner, offsets.technique + 16);
  if (material_address == 0) Fail("native effect technique has no material");

  // Keeps the last reason the lookup reports, which becomes the exception's text when no program
  // comes back.
  std::string note;
  GuestPageCache cache(reader, nullptr);
  const std::shared_ptr<const NativeSceneGroupMaterial> material = NativeModelPassProgramLocked(
      bridge, cache, material_address, false, [&note](const std::string& text) { note = text; });
  if (!material || !material->program) Fail(note.empty() ? "native effect technique has no program" : note);
  const NativeSceneMaterialProgram& program = *material->program;

  if (item.texture != 0) {
    // At least one entry has to name the draw's texture; otherwise the technique would draw with
    // some other one.
    bool sampled = false;
    for (const NativeMaterialTextureEntry& entry : program.texture_entries) sampled |= entry.texture == item.texture;
    if (!sampled) Fail("native effect texture is not sampled by its technique");
  }

  const ShaderPair shaders = FindShaders(bridge, program);
  ShaderBindings* vertex = shaders.vertex;
  // Under inverted depth the reversed bindings take over if the shader has them. Where the layouts
  // agree they first copy the ordinary constants, and this must precede the matching below, which
  // writes the draw's own values over them.
  if (viewport.depth_inverted && shaders.vertex_entry->reversed_bindings) {
    ShaderBindings& reversed = *shaders.vertex_entry->reversed_bindings;
    if (shaders.vertex_entry->same_layout) reversed.MirrorConstants(*vertex);
    vertex = &reversed;
  }

  NativeActivationObservationState& observation = ActivationObservationLocked();
  const std::pair<std::uint32_t, std::uint32_t> pair{program.vertex_shader, program.pixel_shader};
  // Each shader pair is checked once, on the ordinary vertex bindings even when the reversed ones
  // were chosen. The pair is stored after the check, so one that throws is checked again next
  // time.
  if (!observation.linked_pairs.contains(pair)) {
    CheckShaderStageLinkage(shaders.vertex->StageView(), shaders.pixel->StageView());
    observation.linked_pairs.insert(pair);
  }

  // A copy, because the material is shared and read-only while the camera belongs to this pass.
  std::vector<NativeMaterialConstantValue> constants = material->values;
  PlaceCamera(constants, camera);

  NativeDrawMaterialState base = BuildNativeFullFramePassState(targets);
  NativeMaterialSamplerStates working = base.samplers;
  program.ApplyNativeMaterialSamplerOverrides(base.samplers, working);

  const std::uint32_t adjustment = SamplerAdjustment();
  // One sampler is added per texture entry, in the same order, so equal positions belong together
  // in the matching below.
  std::vector<NativeBackendSampler*> samplers;
  samplers.reserve(program.texture_entries.size());
  for (const NativeMaterialTextureEntry& entry : program.texture_entries) {
    // Tested before the slot is used as an index.
    if (entry.slot > 15) Fail("invalid native effect sampler slot");
    const NativeMaterialSamplerState& words = base.samplers[entry.slot];
    GuestSamplerKey key{words.words[0], words.words[1], words.words[2], words.words[3]};
    ApplyGuestSamplerOverrides(key, adjustment);
    samplers.push_back(observation.samplers.SamplerForKey(EnsureSceneBackendLocked(bridge), key));
  }

  // The guest's last activation is no longer what the sets hold.
  observation.repeat.valid = false;

  // The repeat record was invalidated just before, so a throw part way through cannot leave it
  // vouching for bindings that have changed.
  MatchNativeMaterialResourcesToShaders(program, *vertex, *shaders.pixel, constants, samplers);

  observation.active_vertex_shader = program.vertex_shader;
  observation.active_pixel_shader = program.pixel_shader;
  // Zero, so the observation does not go on naming the material of an earlier activation beside
  // these shaders.
  observation.active_material = 0;

  NativeMaterialState state = base.state;
  // Whichever is applied later wins. For slots 2 to 4 the program's overrides come after the
  // draw's choices, so a blend override of the program stands; for the other slots the draw has
  // the last word.
  const bool item_first = item.techniqueSlot >= 2 && item.techniqueSlot <= 4;
  if (item_first) ApplyNativeEffectDrawState(state, item);
  for (const NativeMaterialStateOverride& o : program.state_overrides) state.DecodeNativeMaterialStateOverride(o.id, o.value);
  if (!item_first) ApplyNativeEffectDrawState(state, item);
  // Follows both sets of changes, since it works on the finished words.
  TranslateGuestBlendRasterState(state.Words());

  const std::uint32_t holder = kuv::LoadBE32(reader.Bytes(kDeviceHolder, 4));
  // Guards the addition below: 0xFFFFFFF8 + 8 would wrap around to address 0.
  if (holder >= 0xFFFFFFF8u) Fail("guest shader reference overflow");
  const std::uint32_t device = kuv::LoadBE32(reader.Bytes(holder + 8, 4));

  NativeFullFrameEffectActivation activation;
  // The bindings are plain pointers that the registry owns, so the activation is good only while
  // the registry entries stay in place.
  activation.vertexBindings = vertex;
  activation.pixelBindings = shaders.pixel;
  activation.material = material;
  activation.renderWords = state.Words();
  activation.pixelShader = program.pixel_shader;
  activation.vertexShader = program.vertex_shader;
  activation.declaration = NativeEffectDeclaration(item.layout);
  activation.declarationIdentity = NativeEffectDeclarationIdentity(item.layout);
  activation.guestDevice = device;
  return activation;
}

}  // namespace qel::native
