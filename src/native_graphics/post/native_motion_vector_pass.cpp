/*
 * Records a texture that says, for a view's pixels, where they were in the previous frame relative
 * to now. RecordNativeMotionVectors takes a camera snapshot, readies shaders and target, and asks
 * the history whether the previous frame is usable. If so, a full-screen pass derives camera
 * motion from depth and the velocity draws then overwrite it for objects that have their own
 * motion; if not, the target is cleared to zero. NativeMotionVectors carries the resources,
 * history and counters between frames, and its resources belong to one back end at a time. The
 * debug view draws the finished texture and so has to be recorded afterwards.
 */
#include "native_graphics/post/native_motion_vector_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "native_graphics/materials/native_input_element_hash.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kMotionKey = 0x6D6F74696F6E0000ull;  // "motion" in the upper six bytes
constexpr std::uint64_t kTriangleShaderKey = kMotionKey | 0x0001;
constexpr std::uint64_t kCameraShaderKey = kMotionKey | 0x0002;
constexpr std::uint64_t kTriangleLayoutKey = kMotionKey | 0x0003;
constexpr std::uint64_t kVelocityPixelKey = kMotionKey | 0x0004;
constexpr std::uint64_t kDebugShaderKey = kMotionKey | 0x0005;
// A base, not a single key: VelocityPipeline adds the variant number to it. The additions for
// kinds 0 to 2 reach at most 32, so these keys stay clear of the fixed ones above.
constexpr std::uint64_t kVelocityVertexKey = kMotionKey | 0x0100;

constexpr std::uint32_t kNoBlending = 0x00010001;
constexpr std::uint32_t kVelocityDepth = 0x62;  // test greater-or-equal, no writes
constexpr std::uint32_t kWriteAll = 15;
constexpr std::uint32_t kCompileOptimisation3 = 0x8000;

constexpr std::uint32_t kFormatRg32Float = 16;
constexpr std::uint32_t kFormatRgba32Float = 2;
constexpr std::uint32_t kFormatRgba32Uint = 3;
constexpr std::uint32_t kFormatRgba32Sint = 4;

constexpr std::size_t kPaletteFloats = kNativeMotionPaletteMatrices * 12;
// The current and the previous palette back to back: 68 matrices of 12 floats are 816 floats, and
// 2 * 816 * 4 bytes are 6528. The shader declares the same room as two arrays of 204 float4.
constexpr std::size_t kPaletteBytes = 2 * kPaletteFloats * sizeof(float);
static_assert(kPaletteBytes == 6528);

// One oversized triangle with corners (-1, -1), (3, -1) and (-1, 3). It covers the clip square
// from -1 to 1, and the rest is clipped away.
constexpr float kTriangle[6] = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f};

const NativeBackendInputElement kTriangleLayout[] = {{"POSITION", 0, kFormatRg32Float, 0, 0, 0, 0}};

// Semantics 0 to 3 are the rows of the current world matrix and 4 to 7 those of the previous one,
// 16 bytes apart, 128 bytes per instance. RecordNativeVelocityDraws packs its instances in this
// order.
const NativeBackendInputElement kInstanceElements[8] = {
    {"QELMOTION", 0, kFormatRgba32Float, kNativeMotionInstanceStream, 0, 1, 1},
    {"QELMOTION", 1, kFormatRgba32Float, kNativeMotionInstanceStream, 16, 1, 1},
    {"QELMOTION", 2, kFormatRgba32Float, kNativeMotionInstanceStream, 32, 1, 1},
    {"QELMOTION", 3, kFormatRgba32Float, kNativeMotionInstanceStream, 48, 1, 1},
    {"QELMOTION", 4, kFormatRgba32Float, kNativeMotionInstanceStream, 64, 1, 1},
    {"QELMOTION", 5, kFormatRgba32Float, kNativeMotionInstanceStream, 80, 1, 1},
    {"QELMOTION", 6, kFormatRgba32Float, kNativeMotionInstanceStream, 96, 1, 1},
    {"QELMOTION", 7, kFormatRgba32Float, kNativeMotionInstanceStream, 112, 1, 1},
};

// Byte for byte the cbuffer Camera of the camera shader, so fields may not be reordered on one
// side alone. The viewport holds the origin, then the reciprocal of the size.
struct CameraBlock {
  float geometry[16];
  float sky[16];
  float viewport[4];
};
static_assert(sizeof(CameraBlock) == 144);

// Mirrors the cbuffer Debug of the debug shader.
struct DebugBlock {
  float scale[4];
  float mode[4];
};
static_assert(sizeof(DebugBlock) == 32);

// Mirrors the cbuffer Motion of the velocity vertex shader: four matrices of 64 bytes and one
// float4 make 272 bytes.
struct MotionBlock {
  float vp[16];
  float previous_vp[16];
  float world[16];
  float previous_world[16];
  float params[4];
};
static_assert(sizeof(MotionBlock) == 272);

// A view of the value's own bytes, without a copy, so the value must outlive the use of the span.
// T has to contain its data directly, as an array or a block does; a vector would yield its
// pointers instead of its elements.
template <typename T>
NativeByteSpan Bytes(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof(T)};
}

// Returns a reference so that the test hook can replace the pointer. The system compiler is looked
// up on the first call and may be null in a build without Direct3D.
NativeMotionShaderCompiler*& InstalledCompiler() {
  static NativeMotionShaderCompiler* compiler = SystemNativeMotionShaderCompiler();
  return compiler;
}

// Folds ASCII letters only. The loop stops at the shorter string's end, and the last comparison
// then tells "POS" from "POSITION". A null name equals nothing, not even another null.
bool EqualsIgnoringCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != 0 && *b != 0; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return *a == *b;
}

// Looks at semantic index 0 in input slot 0 alone: a second position set or one from another
// stream does not count.
const NativeBackendInputElement* FindElement(std::span<const NativeBackendInputElement> elements, const char* name) {
  for (const NativeBackendInputElement& element : elements) {
    if (element.semantic_index == 0 && element.input_slot == 0 && EqualsIgnoringCase(element.semantic_name, name)) {
      return &element;
    }
  }
  return nullptr;
}

// Narrowing comes last, once the products have been formed in double precision.
void ToFloat(float (&out)[16], const NativeMatrix4d& m) {
  for (int i = 0; i < 16; ++i) out[i] = static_cast<float>(m[i]);
}

// The common start of the pipelines here: one colour target, no blending, no depth state.
// DebugPipeline replaces the target format, and VelocityPipeline sets the depth entry,
// render_state[1].
NativeBackendPipelineDesc BaseDesc() {
  NativeBackendPipelineDesc desc;
  desc.render_state = {kNoBlending, 0, 0, 0, kWriteAll, 0};
  desc.topology = static_cast<std::uint32_t>(NativeBackendTopology::TriangleList);
  desc.render_target_count = 1;
  desc.render_target_formats[0] = kNativeMotionTargetFormat;
  desc.sample_count = 1;
  return desc;
}

// Frees pixel texture slot 0 after a pass. The scene depth read by the camera pass is attached as
// the depth target straight afterwards, and Direct3D does not allow a resource to be read and
// bound for output in that way at once.
void Unbind(NativeBackendRecorder& recorder) { recorder.SetTextures(NativeShaderStage::Pixel, 0, nullptr); }

}  // namespace

// Pipelines are let go before the shaders they were made from, and the buffer and target come
// last. The pipelines are plain pointers handed out by the back end, so this forgets them without
// destroying them.
NativeMotionVectorResources::~NativeMotionVectorResources() {
  debug_pipelines.clear();
  velocity_pipelines.clear();
  velocity_shaders.clear();
  camera_pipeline = nullptr;
  triangle_shader.clear();
  camera_shader.clear();
  velocity_pixel_shader.clear();
  debug_shader.clear();
  triangle.reset();
  target.reset();
}

NativeMotionVectors::~NativeMotionVectors() { ReleaseResources(); }

// The resources go while the back end pointer is still set. Clearing the history as well makes the
// next recording of a view report First.
void NativeMotionVectors::ReleaseResources() {
  resources.reset();
  backend = nullptr;
  history.Clear();
}

// Does nothing while the same back end, compared by address, is in use. Otherwise everything is
// built in a local object and published at the end, so an exception from a buffer or shader leaves
// resources null and the next call starts afresh.
void NativeMotionVectors::EnsureResources(NativeRenderBackend& with) {
  if (resources && backend == &with) return;
  // The old back end's objects go first, while it is known to be alive.
  ReleaseResources();
  auto made = std::make_unique<NativeMotionVectorResources>();
  NativeBackendBufferDesc desc;
  desc.size = sizeof(kTriangle);
  desc.vertex = true;
  made->triangle = with.CreateBuffer(desc, Bytes(kTriangle));
  if (!made->triangle) throw std::runtime_error("native motion vector triangle creation failed");
  made->triangle_shader = CompileNativeMotionShader(NativeMotionTriangleShaderSource(), "VS", "vs_5_0", {});
  made->camera_shader = CompileNativeMotionShader(NativeMotionCameraShaderSource(), "PS", "ps_5_0", {});
  made->velocity_pixel_shader = CompileNativeMotionShader(NativeMotionVelocityPixelShaderSource(), "PS", "ps_5_0", {});
  made->debug_shader = CompileNativeMotionShader(NativeMotionDebugShaderSource(), "PS", "ps_5_0", {});
  resources = std::move(made);
  backend = &with;
}

// Created on first use. Null doubles as the mark for "not made yet", so a failed creation is tried
// again on the next call.
NativeBackendPipeline* NativeMotionVectors::CameraPipeline() {
  if (!resources || backend == nullptr) return nullptr;
  if (resources->camera_pipeline == nullptr) {
    NativeBackendPipelineDesc desc = BaseDesc();
    desc.vertex_shader = resources->triangle_shader;
    desc.pixel_shader = resources->camera_shader;
    desc.vertex_shader_key = kTriangleShaderKey;
    desc.pixel_shader_key = kCameraShaderKey;
    desc.input_layout = kTriangleLayout;
    desc.input_layout_key = kTriangleLayoutKey;
    resources->camera_pipeline = backend->CreatePipeline(desc);
  }
  return resources->camera_pipeline;
}

// Keeps one pipeline per output format, since the format is part of the pipeline while the shaders
// stay the same.
NativeBackendPipeline* NativeMotionVectors::DebugPipeline(std::uint32_t format) {
  if (!resources || backend == nullptr) return nullptr;
  const auto found = resources->debug_pipelines.find(format);
  if (found != resources->debug_pipelines.end()) return found->second;
  NativeBackendPipelineDesc desc = BaseDesc();
  desc.vertex_shader = resources->triangle_shader;
  desc.pixel_shader = resources->debug_shader;
  desc.vertex_shader_key = kTriangleShaderKey;
  desc.pixel_shader_key = kDebugShaderKey;
  desc.input_layout = kTriangleLayout;
  desc.input_layout_key = kTriangleLayoutKey;
  desc.render_target_formats[0] = format;
  NativeBackendPipeline* pipeline = backend->CreatePipeline(desc);
  // A failure is not cached: the next frame asks again.
  if (pipeline != nullptr) resources->debug_pipelines.emplace(format, pipeline);
  return pipeline;
}

// Finds or builds the pipeline for one record through two caches. The pipeline key includes depth
// format and vertex layout; the shader key leaves them out, so layouts that differ elsewhere share
// compiled code. The result is null for a record without a usable layout or position, or a skinned
// one without bone indices, and the caller then skips it. A failed shader compile throws instead.
NativeBackendPipeline* NativeMotionVectors::VelocityPipeline(std::uint8_t kind, const NativeMotionVelocityDraw& record,
                                                             std::uint32_t depth_format, bool& weighted) {
  weighted = false;
  if (!resources || backend == nullptr || !record.retained_draw || !record.retained_draw->input_layout()) {
    return nullptr;
  }
  const std::span<const NativeBackendInputElement> elements = record.retained_draw->input_layout()->elements();
  if (elements.empty() || FindElement(elements, "POSITION") == nullptr) return nullptr;
  // An index into kIndexTypes below: 0 is float4, 1 int4 and 2 uint4. A format other than the two
  // integer ones stays at 0, and the shader converts the floats to integers itself.
  std::uint32_t index_type = 0;
  if (kind == 1) {
    const NativeBackendInputElement* indices = FindElement(elements, "BLENDINDICES");
    if (indices == nullptr) return nullptr;
    if (indices->format == kFormatRgba32Sint) {
      index_type = 1;
    } else if (indices->format == kFormatRgba32Uint) {
      index_type = 2;
    }
    // Both the record and the vertex layout have to offer weights; otherwise the vertex follows
    // its first bone with weight 1.
    weighted = record.weights_allowed == 1 && FindElement(elements, "BLENDWEIGHT") != nullptr;
  }
  std::vector<NativeBackendInputElement> layout(elements.begin(), elements.end());
  // Appended before the hash is taken, so that an instanced layout gets a key of its own.
  if (kind == 2) layout.insert(layout.end(), std::begin(kInstanceElements), std::end(kInstanceElements));
  const std::uint64_t layout_key = HashNativeInputElements(layout);
  const auto key = std::make_tuple(depth_format, layout_key, static_cast<std::uint8_t>(weighted), index_type,
                                   static_cast<std::uint32_t>(kind));
  if (const auto hit = resources->velocity_pipelines.find(key); hit != resources->velocity_pipelines.end()) {
    return hit->second;
  }
  const auto variant = std::make_tuple(static_cast<std::uint8_t>(weighted), index_type, static_cast<std::uint32_t>(kind));
  auto shader = resources->velocity_shaders.find(variant);
  if (shader == resources->velocity_shaders.end()) {
    std::vector<NativeMotionShaderDefine> defines;
    if (kind == 1) {
      constexpr const char* kIndexTypes[] = {"float4", "int4", "uint4"};
      defines.push_back({"SKINNED", "1"});
      defines.push_back({"INDEX_TYPE", kIndexTypes[index_type]});
      if (weighted) defines.push_back({"WEIGHTED", "1"});
    } else if (kind == 2) {
      defines.push_back({"INSTANCED", "1"});
    }
    shader = resources->velocity_shaders
                 .emplace(variant, CompileNativeMotionShader(NativeMotionVelocityVertexShaderSource(), "VS", "vs_5_0",
                                                             defines))
                 .first;
  }
  NativeBackendPipelineDesc desc = BaseDesc();
  desc.vertex_shader = shader->second;
  desc.pixel_shader = resources->velocity_pixel_shader;
  // Bit 0 is the weighted flag, bits 1 and 2 the index type, and the kind starts at bit 4. A
  // weighted skinned shader with uint4 indices gives 1 + 4 + 16 = 21. A new variant flag needs
  // bits that do not overlap these.
  desc.vertex_shader_key = kVelocityVertexKey + (static_cast<std::uint64_t>(weighted) + 2ull * index_type + 16ull * kind);
  desc.pixel_shader_key = kVelocityPixelKey;
  desc.input_layout = layout;
  desc.input_layout_key = layout_key;
  // Lets a velocity draw through where it is at least as near as the stored reversed depth, and
  // leaves that depth unchanged.
  desc.render_state[1] = kVelocityDepth;
  desc.depth_format = depth_format;
  NativeBackendPipeline* pipeline = backend->CreatePipeline(desc);
  if (pipeline != nullptr) resources->velocity_pipelines.emplace(key, pipeline);
  return pipeline;
}

// Solves the projection for the view depths where clip z is 0 (near) and where it equals w (far).
// With p22 = 1.25, p32 = -1.25 and p23 = 1, near is 1.25 / 1.25 = 1 and far is -1.25 / -0.25 = 5.
// The planes describe the matrix as given, and the field of view is vertical, in radians.
std::array<float, 3> NativeMotionProjectionPlanes(const std::array<float, 16>& projection) {
  const double p22 = projection[10];
  const double p23 = projection[11];
  const double p32 = projection[14];
  const double p11 = projection[5];
  // A negative p23 belongs to a camera looking down negative z. Flipping p22 lets the same two
  // formulas serve both directions.
  const double s = p23 < 0.0 ? -p22 : p22;
  const double near_plane = p22 == 0.0 ? 0.0 : -p32 / s;
  // With s equal to 1 the far equation has no finite solution, as in a projection without a far
  // plane.
  const double far_plane = s == 1.0 ? std::numeric_limits<double>::infinity() : p32 / (1.0 - s);
  const double fov = p11 == 0.0 ? 0.0 : 2.0 * std::atan(1.0 / p11);
  return {static_cast<float>(near_plane), static_cast<float>(far_plane), static_cast<float>(fov)};
}

// Throws for a missing back end, recorder or camera, and when a shader or the target cannot be
// made. The view-projection and planes are filled in before the checks on depth and size, so a
// declined request still returns them, with reset set and no texture.
NativeMotionVectorResult RecordNativeMotionVectors(NativeMotionVectors& state, const NativeMotionVectorRequest& request) {
  if (request.backend == nullptr || request.recorder == nullptr || !request.camera) {
    throw std::runtime_error("native motion vectors need a backend, a recorder and a camera");
  }
  const NativeMotionCamera& camera = *request.camera;
  NativeMotionCameraSnapshot current{};
  std::memcpy(current.view, camera.view.data(), sizeof(current.view));
  std::memcpy(current.projection, camera.projection.data(), sizeof(current.projection));
  current.frame = request.frame;
  const NativeBackendViewport& viewport = request.viewport;
  // Truncation of the float viewport; out-of-range values give 0.
  const auto truncate = [](float value) -> std::uint32_t {
    // Written as a negated comparison so that NaN fails it too; converting such values to unsigned
    // would be undefined. 1279.7 becomes 1279.
    if (!(value >= 0.0f) || value >= 4294967296.0f) return 0;
    return static_cast<std::uint32_t>(value);
  };
  current.viewport[0] = truncate(viewport.x);
  current.viewport[1] = truncate(viewport.y);
  current.viewport[2] = truncate(viewport.width);
  current.viewport[3] = truncate(viewport.height);
  current.render_width = request.target_width;
  current.render_height = request.target_height;

  NativeMotionVectorResult result;
  // Stands until the history has agreed to a reprojection, so the early return below reports a
  // reset.
  result.reset = true;
  const NativeMatrix4d view_projection = MultiplyMatrices(current);
  for (int i = 0; i < 16; ++i) result.view_projection[i] = static_cast<float>(view_projection[i]);
  const std::array<float, 3> planes = NativeMotionProjectionPlanes(camera.projection);
  result.near_plane = planes[0];
  result.far_plane = planes[1];
  result.field_of_view = planes[2];

  // The negated comparisons also turn away NaN, and the reciprocals of the viewport size below
  // rely on this test. A declined frame does not enter the history, so a known view that returns
  // one frame later is reset with Gap.
  if (request.scene_depth == nullptr || request.scene_depth->Texture() == nullptr || request.target_width == 0 ||
      request.target_height == 0 || !(viewport.width > 0.0f) || !(viewport.height > 0.0f)) {
    ++state.declined;
    return result;
  }
  state.EnsureResources(*request.backend);
  NativeMotionVectorResources& resources = *state.resources;
  bool created = false;
  // The target is kept in the shared state, not per view, and is replaced when the requested size
  // differs from the one it was made for.
  if (!resources.target || resources.width != request.target_width || resources.height != request.target_height) {
    NativeBackendTextureDesc desc;
    desc.width = request.target_width;
    desc.height = request.target_height;
    desc.format = kNativeMotionTargetFormat;
    desc.sample_count = 1;
    desc.render_target = true;
    desc.sampled = true;
    std::shared_ptr<NativeBackendRenderTarget> target = request.backend->CreateRenderTarget(desc);
    // Checked before it is kept: a failed creation leaves no target, and
    // the next recording of that size tries again.
    if (!target || target->Texture() == nullptr) {
      resources.target.reset();
      resources.width = 0;
      resources.height = 0;
      throw std::runtime_error("native motion vector target creation failed");
    }
    // The former target lives on for as long as an earlier result still holds its texture.
    resources.target = std::move(target);
    resources.width = request.target_width;
    resources.height = request.target_height;
    created = true;
  }
  ++state.records;

  // Comes after the steps that can throw for want of a shader or target, so such a failure leaves
  // the view's history as it was.
  const NativeMotionRemembered remembered = state.history.Remember(request.view_key, current);
  NativeMotionResetReason reason = remembered.reason;
  // A new target counts as a size change even if this view's own camera ran on without a break.
  if (created && reason == NativeMotionResetReason::None) reason = NativeMotionResetReason::Size;
  std::optional<NativeReprojectionMatrices> reprojection;
  if (reason == NativeMotionResetReason::None) {
    // The comparison in the history has already tried this and dropped the matrices; here they are
    // computed again to draw with.
    reprojection = NativeReprojection(current, remembered.previous);
    if (!reprojection) reason = NativeMotionResetReason::Invalid;
  }
  const auto index = static_cast<std::size_t>(reason);
  if (reason != NativeMotionResetReason::None) {
    state.last_reset = reason;
    // Slots are numbered by reason, and slot 0 counts the recordings that went on without a reset.
    if (index < state.reasons.size()) ++state.reasons[index];
    ++state.resets;
    result.reset = true;
  } else {
    state.last_reset = NativeMotionResetReason::None;
    ++state.reasons[0];
    result.reset = false;
  }

  NativeBackendRecorder& recorder = *request.recorder;
  NativeBackendRenderTarget* const colours[] = {resources.target.get()};
  recorder.SetRenderTargets(colours, nullptr);
  // The clear is left out when the full-screen pass is due to overwrite the entire target: the
  // viewport starts at the origin and its truncated size equals the target's. After a reset
  // nothing is drawn, so there the zeros are the result.
  const bool covers = viewport.x == 0.0f && viewport.y == 0.0f && current.viewport[2] == resources.width &&
                      current.viewport[3] == resources.height;
  if (!(covers && !result.reset)) recorder.ClearColor(*resources.target, {0.0f, 0.0f, 0.0f, 0.0f});

  if (!result.reset) {
    CameraBlock block{};
    ToFloat(block.geometry, reprojection->geometry);
    ToFloat(block.sky, reprojection->sky);
    block.viewport[0] = viewport.x;
    block.viewport[1] = viewport.y;
    block.viewport[2] = 1.0f / viewport.width;
    block.viewport[3] = 1.0f / viewport.height;
    NativeBackendPipeline* pipeline = state.CameraPipeline();
    if (pipeline != nullptr) {
      recorder.SetConstantPatching(true, 0);
      recorder.SetViewport({viewport.x, viewport.y, viewport.width, viewport.height, 0.0f, 1.0f});
      recorder.SetScissor({}, false);
      recorder.SetPipeline(*pipeline);
      recorder.SetConstants(NativeShaderStage::Pixel, 0, Bytes(block));
      recorder.SetTextures(NativeShaderStage::Pixel, 0, request.scene_depth->Texture());
      // A stride of 8 bytes: two floats per corner.
      recorder.SetVertexBuffer(0, *resources.triangle, 8, 0);
      recorder.SetTopology(NativeBackendTopology::TriangleList);
      recorder.Draw(3, 0);
      Unbind(recorder);
    }
    // Follows the camera pass because it refines it: pixels of a moving object get the object's
    // motion in place of the camera's. This time the scene depth is attached for testing.
    if (request.velocity_draws && !request.velocity_draws->empty()) {
      recorder.SetRenderTargets(colours, request.scene_depth);
      RecordNativeVelocityDraws(state, recorder, *request.velocity_draws, current, remembered.previous,
                                request.depth_format,
                                {viewport.x, viewport.y, viewport.width, viewport.height, 0.0f, 1.0f});
    }
  }
  // Points at the texture but shares ownership of the whole render target, so the texture stays
  // alive with the result even after a resize has replaced the target here.
  result.motion_texture = std::shared_ptr<NativeBackendTexture>(resources.target, resources.target->Texture());
  return result;
}

// Draws nothing for a mode of 0 or below, for another back end, or for a result without a texture.
// render_size packs the width into the low 32 bits and the height into the high 32; a half that is
// 0 falls back to the size of the motion target.
void RecordNativeMotionVectorDebugView(NativeMotionVectors& state, NativeRenderBackend& backend,
                                       NativeBackendRecorder& recorder, NativeBackendRenderTarget& output,
                                       std::uint32_t output_format, int mode, const NativeMotionVectorResult& result,
                                       std::uint64_t render_size) {
  if (mode <= 0 || !result.motion_texture || !state.resources || state.backend != &backend) return;
  NativeMotionVectorResources& resources = *state.resources;
  // A result from before the target was replaced no longer matches, and its texture would not fit
  // the stored size.
  if (!resources.target || resources.target->Texture() != result.motion_texture.get()) return;
  NativeBackendPipeline* pipeline = state.DebugPipeline(output_format);
  if (pipeline == nullptr) return;
  std::uint32_t render_width = static_cast<std::uint32_t>(render_size);
  std::uint32_t render_height = static_cast<std::uint32_t>(render_size >> 32);
  if (render_width == 0) render_width = resources.width;
  if (render_height == 0) render_height = resources.height;
  const float width = static_cast<float>(output.Width());
  const float height = static_cast<float>(output.Height());
  if (!(width > 0.0f) || !(height > 0.0f)) return;
  DebugBlock block{};
  // Output pixels to motion texels: a render width of 1280 shown at 2560 gives 0.5, so the pixel
  // centre 200.5 reads texel 100.
  block.scale[0] = static_cast<float>(render_width) / width;
  block.scale[1] = static_cast<float>(render_height) / height;
  block.scale[2] = static_cast<float>(render_width);
  block.scale[3] = static_cast<float>(render_height);
  // The shader compares this with 1.5, so 1 selects the motion colours and larger values the
  // on-screen test.
  block.mode[0] = static_cast<float>(mode);
  block.mode[1] = result.reset ? 1.0f : 0.0f;
  NativeBackendRenderTarget* const colours[] = {&output};
  recorder.SetRenderTargets(colours, nullptr);
  recorder.SetConstantPatching(true, 0);
  recorder.SetViewport({0.0f, 0.0f, width, height, 0.0f, 1.0f});
  recorder.SetScissor({}, false);
  recorder.SetPipeline(*pipeline);
  recorder.SetConstants(NativeShaderStage::Pixel, 0, Bytes(block));
  recorder.SetTextures(NativeShaderStage::Pixel, 0, result.motion_texture.get());
  recorder.SetVertexBuffer(0, *resources.triangle, 8, 0);
  recorder.SetTopology(NativeBackendTopology::TriangleList);
  recorder.Draw(3, 0);
  Unbind(recorder);
}

// Draws the records into the targets the caller has already bound, depth included, and needs a
// viewport of non-zero size. A record that lacks a pipeline or matching palettes is counted in
// skipped and does not hold up the rest.
void RecordNativeVelocityDraws(NativeMotionVectors& state, NativeBackendRecorder& recorder,
                               const NativeMotionVelocityDraws& draws, const NativeMotionCameraSnapshot& current,
                               const NativeMotionCameraSnapshot& previous, std::uint32_t depth_format,
                               const NativeBackendViewport& viewport) {
  MotionBlock motion{};
  ToFloat(motion.vp, MultiplyMatrices(current));
  ToFloat(motion.previous_vp, MultiplyMatrices(previous));
  // Equal to 1 + 1/4096. It enlarges the reversed depth slightly, so a surface drawn a second time
  // passes greater-or-equal against its own stored depth in spite of rounding: 0.5 becomes about
  // 0.50012.
  motion.params[0] = 1.000244140625f;
  float velocity[4] = {viewport.x, viewport.y, 1.0f / viewport.width, 1.0f / viewport.height};
  recorder.SetConstantPatching(true, 0);
  recorder.SetViewport(viewport);
  recorder.SetScissor({}, false);
  // Set once for the whole loop, as the velocity pipelines share one pixel shader.
  recorder.SetConstants(NativeShaderStage::Pixel, 0, Bytes(velocity));
  std::vector<float> palette(2 * kPaletteFloats);

  // Pointers into draws, which therefore must not change during the loop. Other kinds come first
  // in their given order, and the instanced ones follow, so that they can be grouped.
  std::vector<const NativeMotionVelocityDraw*> order;
  order.reserve(draws.size());
  for (const NativeMotionVelocityDraw& draw : draws) {
    if (draw.kind != 2) order.push_back(&draw);
  }
  const std::size_t first_instanced = order.size();
  for (const NativeMotionVelocityDraw& draw : draws) {
    if (draw.kind == 2) order.push_back(&draw);
  }
  // Brings records with the same retained draw together: A, B, A becomes A, A, B or B, A, A,
  // depending on the addresses. Which group comes first does not matter to the batching, and
  // records within a group keep their order.
  std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(first_instanced), order.end(),
                   [](const NativeMotionVelocityDraw* a, const NativeMotionVelocityDraw* b) {
                     return reinterpret_cast<std::uintptr_t>(a->retained_draw.get()) <
                            reinterpret_cast<std::uintptr_t>(b->retained_draw.get());
                   });

  NativeBackendPipeline* bound = nullptr;
  std::vector<std::uint8_t> instances;
  for (std::size_t i = 0; i < order.size();) {
    const NativeMotionVelocityDraw& record = *order[i];
    // A kind above 2 is drawn like kind 0, with one world matrix per frame.
    const std::uint8_t kind = record.kind <= 2 ? record.kind : 0;
    bool weighted = false;
    NativeBackendPipeline* pipeline =
        record.retained_draw ? state.VelocityPipeline(kind, record, depth_format, weighted) : nullptr;
    if (pipeline == nullptr) {
      ++state.skipped;
      ++i;
      continue;
    }
    // Equal sizes are required because the copy below takes its length from the current palette
    // and applies it to both.
    if (kind == 1 && (!record.palette || !record.previous_palette ||
                      record.palette->size() != record.previous_palette->size())) {
      ++state.skipped;
      ++i;
      continue;
    }
    if (pipeline != bound) {
      recorder.SetPipeline(*pipeline);
      bound = pipeline;
    }
    if (kind == 1) {
      // The buffer is reused, so without the fill a short palette would leave the previous draw's
      // bones behind it. With 20 bones, 240 floats are copied and the other 576 of that half stay
      // 0. A palette longer than 816 floats is cut off there.
      std::fill(palette.begin(), palette.end(), 0.0f);
      const std::size_t n = std::min(record.palette->size(), kPaletteFloats);
      std::copy_n(record.palette->begin(), n, palette.begin());
      std::copy_n(record.previous_palette->begin(), n, palette.begin() + kPaletteFloats);
      recorder.SetConstants(NativeShaderStage::Vertex, 1,
                            {reinterpret_cast<const std::uint8_t*>(palette.data()), kPaletteBytes});
      // The world matrices in this block may be left from an earlier draw of kind 0; the skinned
      // and instanced shaders do not read them.
      recorder.SetConstants(NativeShaderStage::Vertex, 0, Bytes(motion));
      record.retained_draw->Record(recorder);
      ++state.velocity_draws;
      ++i;
    } else if (kind == 2) {
      std::size_t end = i + 1;
      // Extends the batch while the retained draw stays the same, up to the instance limit.
      // Records beyond the limit are picked up by the next turn of the outer loop as another
      // batch.
      while (end < order.size() && end - i < kNativeMotionInstanceRun &&
             order[end]->retained_draw == record.retained_draw) {
        ++end;
      }
      const std::size_t count = end - i;
      instances.resize(count * 128);
      for (std::size_t k = 0; k < count; ++k) {
        // Current matrix in the first 64 bytes, previous in the second, matching offsets 0 and 64
        // in kInstanceElements.
        std::memcpy(instances.data() + k * 128, order[i + k]->world.data(), 64);
        std::memcpy(instances.data() + k * 128 + 64, order[i + k]->previous_world.data(), 64);
      }
      recorder.SetConstants(NativeShaderStage::Vertex, 0, Bytes(motion));
      recorder.SetTransientVertices(kNativeMotionInstanceStream, instances, 128);
      record.retained_draw->RecordInstanced(recorder, static_cast<std::uint32_t>(count));
      ++state.velocity_draws;
      // velocity_draws goes up by one per batch, while this counter takes in the objects inside
      // it.
      state.instances += count;
      i = end;
    } else {
      // The block is changed in place, so it has to be sent again for this draw; the two
      // view-projections in it stay as set above.
      std::memcpy(motion.world, record.world.data(), 64);
      std::memcpy(motion.previous_world, record.previous_world.data(), 64);
      recorder.SetConstants(NativeShaderStage::Vertex, 0, Bytes(motion));
      record.retained_draw->Record(recorder);
      ++state.velocity_draws;
      ++i;
    }
  }
}

// Null brings the system compiler back. Shaders compiled earlier stay in the resources, so a
// replacement takes effect for later compiles only.
void SetNativeMotionShaderCompilerForTesting(NativeMotionShaderCompiler* compiler) {
  InstalledCompiler() = compiler != nullptr ? compiler : SystemNativeMotionShaderCompiler();
}

// Turns the failures it detects into an exception carrying the compiler's text: no compiler
// installed, a failed compile, or a success without bytecode. Trailing zero characters are removed
// first, as the compiler's message buffer may include its terminator.
std::vector<std::uint8_t> CompileNativeMotionShader(const std::string& source, const char* entry,
                                                    const char* profile,
                                                    std::span<const NativeMotionShaderDefine> defines) {
  NativeMotionShaderCompiler* compiler = InstalledCompiler();
  if (compiler == nullptr) throw std::runtime_error("native motion vector shader failed: no shader compiler");
  NativeMotionShaderCompiler::Output output =
      compiler->Compile(source, "native-motion-vectors", entry, profile, defines, kCompileOptimisation3);
  if (!output.succeeded || output.bytecode.empty()) {
    while (!output.error.empty() && output.error.back() == '\0') output.error.pop_back();
    throw std::runtime_error("native motion vector shader failed: " +
                             (output.error.empty() ? std::string("unknown") : output.error));
  }
  // The move is spelled out because a member of a local object is not moved from automatically on
  // return.
  return std::move(output.bytecode);
}

}  // namespace qel::native
