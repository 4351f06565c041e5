#pragma once

// Everything a full-frame effect draw needs before its vertices can be
// recorded: the guest technique's material as a model-pass program, the
// pair's binding sets with their constants (pass camera matrices in
// place), textures and samplers, the effect's render words, the fixed
// declaration of the draw's vertex layout and the guest device. Made on
// the full-frame recording thread with the bridge mutex held; carried
// between alike draws by the effect recorder.

#include <cstdint>
#include <memory>

#include "native_graphics/backend/native_viewport.h"
#include "native_graphics/materials/native_material_state.h"

namespace qel::native {

struct Bridge;
class GuestReader;
class ShaderBindings;
struct NativeDeclaration;
struct NativeEffectDraw;
struct NativeFullFramePassTargets;
struct NativeSceneGroupMaterial;
struct NativeScenePassCamera;
template <typename Source>
class NativeSceneCpuWindow;

// The viewport a full-frame pass draws its effects with.
using NativeViewportState = NativeViewport;

inline constexpr std::uint32_t kNativeParticleDeclarationIdentity = 0xFFFFFF01;
inline constexpr std::uint32_t kNativeRibbonDeclarationIdentity = 0xFFFFFF02;
inline constexpr std::uint32_t kNativeWireDeclarationIdentity = 0xFFFFFF03;

struct NativeFullFrameEffectActivation {
  // The bridge's shader table owns both sets.
  ShaderBindings* vertexBindings = nullptr;
  ShaderBindings* pixelBindings = nullptr;
  std::shared_ptr<const NativeSceneGroupMaterial> material;
  NativeRenderWords renderWords{};
  std::uint32_t pixelShader = 0;
  std::uint32_t vertexShader = 0;
  // The layout's fixed declaration, kept for the process.
  std::shared_ptr<const NativeDeclaration> declaration;
  std::uint32_t declarationIdentity = 0;
  std::uint32_t guestDevice = 0;
};

// The fixed declaration of a vertex layout and its identity (layout 0,
// layout 3, every other layout), built once per process.
const std::shared_ptr<const NativeDeclaration>& NativeEffectDeclaration(std::uint8_t layout);
std::uint32_t NativeEffectDeclarationIdentity(std::uint8_t layout);

// Where a technique slot's records sit in its owner: the technique record
// and the sampler list record (0 for none).
struct NativeEffectTechniqueOffsets {
  std::uint32_t technique = 0;
  std::uint32_t samplers = 0;
};
NativeEffectTechniqueOffsets NativeEffectTechniqueOffsetsOf(std::uint8_t slot);

// The draw's own blend and depth-write settings applied to `state`: blend
// 0 requests (source alpha, inverse source alpha), blend 1 (one, one), and
// with blending on the blend control follows the request (its low half in
// both halves unless alpha blends separately); a depth-write override
// replaces bit 2 of the depth control. Pure.
void ApplyNativeEffectDrawState(NativeMaterialState& state, const NativeEffectDraw& item);

// Throws std::runtime_error on every refusal ("native effect texture is
// not decoded", "native effect sampler list is too long", "native effect
// technique has no material", "native effect technique has no program",
// "native effect texture is not sampled by its technique", "native effect
// shaders are not registered", "native pass camera requires four
// registers", "invalid native effect sampler slot", and what the program
// build, the linkage check, the resource matching and the state
// translation throw). The draw's texture is written into the guest's
// sampler records before any later refusal, as the guest's own draw does.
NativeFullFrameEffectActivation ActivateNativeFullFrameEffectLocked(Bridge& bridge, const GuestReader& reader,
                                                                    const NativeSceneCpuWindow<GuestReader>& window,
                                                                    const NativeEffectDraw& item,
                                                                    const NativeScenePassCamera& camera,
                                                                    const NativeViewportState& viewport,
                                                                    const NativeFullFramePassTargets& targets);

}  // namespace qel::native
