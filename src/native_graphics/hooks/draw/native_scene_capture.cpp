/*
 * Splits the state bound for a scene draw into a reusable material and the matrices that change
 * per draw. CaptureNativeSceneMaterial first tries the previous material: if it still matches,
 * CaptureRetainedSceneMaterial just reads the current matrices through its stored bindings.
 * Otherwise CaptureStage runs for the vertex and then the pixel stage, copying constant images,
 * locating matrices by reflection and zeroing their bytes. World and camera values travel in the
 * capture, outside the material, and both stages must agree on them. WritePublishedWorldMatrix can
 * afterwards replace the world value alone.
 */
#include "native_graphics/hooks/draw/native_scene_capture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "kuv/byte_order.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kVertexStage = 0;
constexpr std::uint32_t kPixelStage = 1;
constexpr std::uint32_t kMatrixBytes = 64;

[[noreturn]] void Refuse(const std::string& message) { throw std::runtime_error(message); }

// Compares values, not bits: 0.0 equals -0.0, and a NaN equals nothing, so a matrix holding one
// does not even match itself.
bool SameMatrix(const NativeSceneMatrix& a, const NativeSceneMatrix& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

NativeSceneMatrix Transposed(const NativeSceneMatrix& m) {
  NativeSceneMatrix t{};
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c) t[4 * r + c] = m[4 * c + r];
  }
  return t;
}

// Two absent factors are equal; an absent and a present one are not, whatever the values.
bool SameBlend(const NativeSceneBlendFactor& a, const NativeSceneBlendFactor& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!((*a)[i] == (*b)[i])) return false;
  }
  return true;
}

// The camera values one capture has seen, across both stages.
struct CameraState {
  std::optional<NativeSceneMatrix> view;
  std::optional<NativeSceneMatrix> projection;
  std::optional<NativeSceneMatrix> view_projection;

  // The first value seen fills the slot and later ones must equal it; the message names the kind
  // of disagreement for the caller.
  static void Merge(std::optional<NativeSceneMatrix>& slot, const NativeSceneMatrix& value, const char* message) {
    if (!slot) {
      slot = value;
    } else if (!SameMatrix(*slot, value)) {
      Refuse(message);
    }
  }
};

// Null when the set has no buffer in that slot. The pointer refers into the set and is valid while
// its buffer list stays unchanged.
const ShaderBindings::ConstantBuffer* ImageOf(const ShaderBindings& set, std::uint32_t slot) {
  for (const ShaderBindings::ConstantBuffer& buffer : set.ConstantBuffers()) {
    if (buffer.slot == slot) return &buffer;
  }
  return nullptr;
}

// One stage's matrices bound and cleared in the buffers appended for it.
void CaptureStage(std::uint32_t stage, ShaderBindings& set, bool palette, std::vector<NativeSceneConstantBuffer>& buffers,
                  const NativeSceneMatrix& world, CameraState& camera) {
  // Both stages append to one list, and slots repeat between them. Searching from here keeps a
  // pixel buffer in slot 0 from being mistaken for the vertex buffer in slot 0.
  const std::size_t first = buffers.size();
  for (const ShaderBindings::ConstantBuffer& image : set.ConstantBuffers()) {
    // Copies the image, so the zeroing below leaves the live shader constants alone. The list does
    // not grow after this loop, which keeps the target pointers valid.
    buffers.push_back({stage, image.slot, image.image, {}});
  }
  const NativeShaderReflection* reflection = set.StageView().reflection;
  ReflectedShaderCounts counts;
  if (reflection == nullptr || !reflection->Describe(counts)) Refuse("missing scene shader reflection");
  for (std::uint32_t index = 0; index < counts.bound_resources; ++index) {
    ReflectedResource resource;
    if (!reflection->Resource(index, resource)) Refuse("scene constant slot reflection failed");
    if (resource.type != kReflectedConstantBuffer) continue;
    ReflectedBuffer desc;
    if (!reflection->Buffer(resource.name, desc)) Refuse("scene constant reflection failed");
    NativeSceneConstantBuffer* target = nullptr;
    for (std::size_t i = first; i < buffers.size(); ++i) {
      if (buffers[i].slot == resource.bind_point) {
        target = &buffers[i];
        break;
      }
    }
    // Reflection names a buffer that the set holds no image for, so there are no bytes to capture.
    if (target == nullptr) Refuse("scene constant image missing");
    for (std::uint32_t v = 0; v < desc.variables; ++v) {
      ReflectedVariable variable;
      ReflectedConstantType type;
      if (!reflection->Variable(resource.name, v, variable) || !reflection->VariableType(resource.name, v, type)) {
        Refuse("scene variable reflection failed");
      }
      // An unused matrix gets no binding. Its bytes stay in the material as plain constants and
      // count when a later draw is compared with it.
      if ((variable.flags & kVariableUsed) == 0) continue;
      if (type.klass != kClassMatrixRows && type.klass != kClassMatrixColumns) continue;
      const std::string& name = variable.name;
      // In palette mode the vertex stage's world array stays in the image as ordinary bytes.
      // Without this exception the shape check below would refuse it for being an array.
      if (palette && stage == kVertexStage && name == "g_mWorldArray" && type.elements != 0) continue;
      if (type.type != kTypeFloat || type.rows != 4 || type.columns != 4 || type.elements != 0) {
        Refuse("unsupported scene matrix shape: " + name);
      }
      const std::optional<std::array<float, 16>> value = set.ReadDiagnosticFloat4x4(name);
      if (!value) Refuse("missing scene matrix value: " + name);
      NativeSceneMatrixKind kind;
      if (name == "g_mWorld") {
        kind = NativeSceneMatrixKind::World;
        // The world passed in was read from the vertex set, so this catches a pixel stage that
        // holds a different one.
        if (!SameMatrix(*value, world)) Refuse("scene shader stages disagree on object transform");
      } else if (name == "g_mView") {
        kind = NativeSceneMatrixKind::View;
        CameraState::Merge(camera.view, *value, "scene shader stages disagree on camera state");
      } else if (name == "g_mViewTranspose") {
        kind = NativeSceneMatrixKind::TransposedView;
        // Turned back before merging, so a stage using g_mViewTranspose can be checked against one
        // using g_mView in the same slot.
        CameraState::Merge(camera.view, Transposed(*value), "scene shader stages disagree on camera state");
      } else if (name == "g_mProjection") {
        kind = NativeSceneMatrixKind::Projection;
        CameraState::Merge(camera.projection, *value, "scene shader stages disagree on camera state");
      } else if (name == "g_mViewProjection") {
        kind = NativeSceneMatrixKind::ViewProjection;
        CameraState::Merge(camera.view_projection, *value, "scene shader stages disagree on camera state");
      } else {
        Refuse("unsupported native scene matrix: " + name);
      }
      // The flag records column storage, which tells later readers of the raw image to swap rows
      // and columns.
      target->matrices.push_back({static_cast<std::uint32_t>(kind), variable.start_offset,
                                  static_cast<std::uint8_t>(type.klass == kClassMatrixColumns ? 1 : 0)});
      // Written as a subtraction so that a large offset cannot wrap: in an 80-byte image a matrix
      // at 16 fits, and one at 32 leaves 48 bytes and is refused.
      if (variable.start_offset > target->bytes.size() || target->bytes.size() - variable.start_offset < kMatrixBytes) {
        Refuse("native scene matrix exceeds constant image");
      }
      // With the window zeroed, the stored bytes do not depend on this draw's matrix values.
      std::memset(target->bytes.data() + variable.start_offset, 0, kMatrixBytes);
    }
  }
}

// Bytes outside the matrix windows equal.
bool SameOutsideWindows(const NativeSceneConstantBuffer& stored, const std::vector<std::uint8_t>& image) {
  // Walks the gaps between matrices, looking up the nearest window each time because bindings need
  // not be sorted. For 160 bytes with one matrix at 16, it compares bytes 0 to 16, jumps to 80 and
  // compares the rest. The image must be as long as the stored bytes, which the caller checks
  // first.
  const std::size_t size = stored.bytes.size();
  std::size_t position = 0;
  while (position < size) {
    std::size_t start = size;
    for (const NativeSceneMatrixBinding& binding : stored.matrices) {
      if (binding.offset >= position && binding.offset < start) start = binding.offset;
    }
    if (std::memcmp(stored.bytes.data() + position, image.data() + position, start - position) != 0) return false;
    if (start >= size) break;
    position = start + kMatrixBytes;
  }
  return true;
}

}  // namespace

std::shared_ptr<const NativeSceneMaterial> MakeNativeSceneMaterial(std::shared_ptr<NativeRenderBackend> backend,
                                                                   NativeBackendPipeline* pipeline,
                                                                   std::vector<NativeSceneConstantBuffer> constants,
                                                                   std::vector<NativeSceneTextureBinding> textures,
                                                                   std::vector<NativeSceneSamplerBinding> samplers,
                                                                   const NativeSceneBlendFactor& blend_factor) {
  if (pipeline == nullptr) Refuse("scene material needs its pipeline");
  return std::make_shared<const NativeSceneMaterial>(std::move(backend), pipeline, std::move(constants),
                                                     std::move(textures), samplers, blend_factor);
}

// True when the sets would give this material again apart from matrix values. The backend,
// pipeline and blend factor are not looked at here; the caller compares those.
bool MatchRetainedSceneMaterial(const NativeSceneMaterial& material, ShaderBindings& vertex, ShaderBindings& pixel) {
  const std::vector<NativeSceneConstantBuffer>& buffers = material.constants();
  // The total is compared first, so a buffer added to either set is noticed even though the loop
  // below visits just the stored ones.
  if (buffers.size() != vertex.ConstantBuffers().size() + pixel.ConstantBuffers().size()) return false;
  const std::vector<ShaderBindings::TextureEntry>& textures = pixel.TextureList();
  const std::vector<ShaderBindings::SamplerEntry>& samplers = pixel.SamplerList();
  if (material.textures().size() != textures.size() || material.samplers().size() != samplers.size()) return false;
  for (const NativeSceneConstantBuffer& stored : buffers) {
    const ShaderBindings& set = stored.stage == kVertexStage ? vertex : pixel;
    if (stored.stage > kPixelStage) return false;
    const ShaderBindings::ConstantBuffer* image = ImageOf(set, stored.slot);
    if (image == nullptr || image->image.size() != stored.bytes.size()) return false;
    if (!SameOutsideWindows(stored, image->image)) return false;
  }
  for (std::size_t i = 0; i < textures.size(); ++i) {
    const NativeSceneTextureBinding& bound = material.textures()[i];
    // Textures match by address and position, not by content, so the same textures listed in
    // another order count as a change.
    if (bound.slot != textures[i].first || bound.texture.get() != textures[i].second) return false;
  }
  for (std::size_t i = 0; i < samplers.size(); ++i) {
    const NativeSceneSamplerBinding& bound = material.samplers()[i];
    if (bound.slot != samplers[i].first || bound.sampler != samplers[i].second) return false;
  }
  return true;
}

// Needs no reflection: the bindings stored in the material say where the matrices lie in the
// current images. The material itself is not altered.
NativeSceneCapture CaptureRetainedSceneMaterial(std::shared_ptr<const NativeSceneMaterial> material,
                                                const ShaderBindings& vertex, const ShaderBindings& pixel) {
  NativeSceneCapture result;
  // Indexed by matrix kind: 0 world, 1 view, 2 projection, 3 view-projection. A transposed view is
  // folded into the view before indexing, and kinds that have no place here are refused first.
  std::optional<NativeSceneMatrix> seen[4];
  for (const NativeSceneConstantBuffer& buffer : material->constants()) {
    const ShaderBindings& set = buffer.stage == kVertexStage ? vertex : pixel;
    for (const NativeSceneMatrixBinding& binding : buffer.matrices) {
      if (binding.kind > 5 || binding.kind == 4) Refuse("unsupported retained scene capture matrix");
      const ShaderBindings::ConstantBuffer* image = ImageOf(set, buffer.slot);
      if (image == nullptr || binding.offset > image->image.size() ||
          image->image.size() - binding.offset < kMatrixBytes) {
        Refuse("native scene matrix exceeds constant image");
      }
      float raw[16];
      std::memcpy(raw, image->image.data() + binding.offset, sizeof(raw));
      NativeSceneMatrix value{};
      for (std::size_t r = 0; r < 4; ++r) {
        // Brings column storage into row order: with the flag set, element 1 of the result comes
        // from raw element 4.
        for (std::size_t c = 0; c < 4; ++c) value[4 * r + c] = binding.transposed ? raw[4 * c + r] : raw[4 * r + c];
      }
      std::uint32_t kind = binding.kind;
      if (kind == static_cast<std::uint32_t>(NativeSceneMatrixKind::TransposedView)) {
        value = Transposed(value);
        kind = static_cast<std::uint32_t>(NativeSceneMatrixKind::View);
      }
      CameraState::Merge(seen[kind], value, "scene shader stages disagree on matrix state");
    }
  }
  // The camera is complete with view and projection together, or with the combined matrix alone;
  // the world is required in either case.
  const bool camera = (seen[1] && seen[2]) || seen[3];
  if (!seen[0] || !camera) Refuse("retained scene capture has incomplete matrices");
  // Moved only after the loop, which iterates over the material's own buffers.
  result.material = std::move(material);
  result.world = *seen[0];
  if (seen[1]) result.view.view = *seen[1];
  if (seen[2]) result.view.projection = *seen[2];
  if (seen[3]) {
    result.view.view_projection = *seen[3];
    result.view.view_projection_engaged = true;
  }
  return result;
}

NativeSceneCapture CaptureNativeSceneMaterial(std::shared_ptr<const void> owner,
                                              std::shared_ptr<NativeRenderBackend> backend,
                                              NativeBackendPipeline* pipeline, ShaderBindings& vertex,
                                              ShaderBindings& pixel, const NativeSceneBlendFactor& blend_factor,
                                              std::shared_ptr<const NativeSceneMaterial> previous, bool palette) {
  // Held in a local until the inner call returns, so whatever the owner keeps alive lasts through
  // the capture.
  const std::shared_ptr<const void> held = std::move(owner);
  return CaptureNativeSceneMaterial(std::move(backend), pipeline, vertex, pixel, blend_factor, std::move(previous),
                                    palette);
}

NativeSceneCapture CaptureNativeSceneMaterial(std::shared_ptr<NativeRenderBackend> backend,
                                              NativeBackendPipeline* pipeline, ShaderBindings& vertex,
                                              ShaderBindings& pixel, const NativeSceneBlendFactor& blend_factor,
                                              std::shared_ptr<const NativeSceneMaterial> previous, bool palette) {
  // Refused because textures and samplers are collected from the pixel set alone, so vertex ones
  // would be lost from the material.
  if (!vertex.TextureNames().empty() || !vertex.SamplerNames().empty()) {
    Refuse("native scene capture does not support vertex textures");
  }
  // Palette draws are captured afresh each time. The backend and pipeline must be the same
  // objects, and the blend factor equal by value. Once the match succeeds, an error in the
  // retained capture reaches the caller; there is no fallback to a full capture.
  if (!palette && previous && previous->backend() == backend && &previous->pipeline() == pipeline &&
      SameBlend(previous->blend_factor(), blend_factor) && MatchRetainedSceneMaterial(*previous, vertex, pixel)) {
    return CaptureRetainedSceneMaterial(std::move(previous), vertex, pixel);
  }
  // Gives up this reference to the old material before its replacement is built.
  previous.reset();
  const std::optional<std::array<float, 16>> world = vertex.ReadDiagnosticFloat4x4("g_mWorld");
  // A rigid draw has nothing else to place it, while a palette draw may go without and keep the
  // capture's default world.
  if (!world && !palette) Refuse("native rigid scene capture requires g_mWorld");

  NativeSceneCapture result;
  if (world) result.world = *world;
  std::vector<NativeSceneConstantBuffer> buffers;
  CameraState camera;
  // The two calls share the buffer list and the camera state; that sharing is what lets the pixel
  // stage be checked against the vertex stage.
  CaptureStage(kVertexStage, vertex, palette, buffers, result.world, camera);
  CaptureStage(kPixelStage, pixel, palette, buffers, result.world, camera);
  if (camera.view) result.view.view = *camera.view;
  if (camera.projection) result.view.projection = *camera.projection;
  if (camera.view_projection) {
    result.view.view_projection = *camera.view_projection;
    result.view.view_projection_engaged = true;
  }
  if (!((camera.view && camera.projection) || camera.view_projection)) {
    Refuse("scene capture has no complete camera transform");
  }

  std::vector<NativeSceneTextureBinding> textures;
  for (const ShaderBindings::TextureEntry& entry : pixel.TextureList()) {
    // The list entry has the bare address that matching compares; TextureAt supplies the reference
    // stored in the material.
    textures.push_back({entry.first, pixel.TextureAt(entry.first)});
  }
  std::vector<NativeSceneSamplerBinding> samplers;
  for (const ShaderBindings::SamplerEntry& entry : pixel.SamplerList()) samplers.push_back({entry.first, entry.second});
  result.material = MakeNativeSceneMaterial(std::move(backend), pipeline, std::move(buffers), std::move(textures),
                                            std::move(samplers), blend_factor);
  return result;
}

// Returns the buffer that holds the first world matrix, not the binding itself. It belongs to the
// capture's material, so it must not outlive that; null means no material or no world matrix.
const NativeSceneConstantBuffer* FindWorldMatrixBinding(const NativeSceneCapture& capture) {
  if (!capture.material) return nullptr;
  for (const NativeSceneConstantBuffer& buffer : capture.material->constants()) {
    for (const NativeSceneMatrixBinding& binding : buffer.matrices) {
      if (binding.kind == static_cast<std::uint32_t>(NativeSceneMatrixKind::World)) return &buffer;
    }
  }
  return nullptr;
}

// Takes 16 big-endian floats, 64 bytes, and changes capture.world but not the material. The checks
// finish before the first write, so a refusal leaves the world as it was.
void WritePublishedWorldMatrix(NativeSceneCapture& capture, const std::uint8_t* guest_floats) {
  if (!capture.material) Refuse("published world requires a native material");
  const NativeSceneMatrixBinding* world = nullptr;
  for (const NativeSceneConstantBuffer& buffer : capture.material->constants()) {
    for (const NativeSceneMatrixBinding& binding : buffer.matrices) {
      if (binding.kind != static_cast<std::uint32_t>(NativeSceneMatrixKind::World)) continue;
      // A second world matrix, or one in the pixel stage, is refused, so the layout flag used
      // below comes from a single binding.
      if (world != nullptr || buffer.stage != kVertexStage) Refuse("published world requires one vertex world matrix");
      world = &binding;
    }
  }
  if (world == nullptr) Refuse("published world matrix missing");
  for (std::size_t i = 0; i < 16; ++i) {
    const float value = std::bit_cast<float>(kuv::LoadBE32(guest_floats + 4 * i));
    // With column storage the guest order is kept. Otherwise it is transposed: guest float 1 goes
    // to element 4, and float 4 to element 1.
    const std::size_t target = world->transposed ? i : 4 * (i % 4) + i / 4;
    capture.world[target] = value;
  }
}

}  // namespace qel::native
