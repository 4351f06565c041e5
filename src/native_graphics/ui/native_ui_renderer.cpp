/*
 * Checks UI geometry and records it through the back-end interface; the free functions also serve
 * the drawers as shared validation. The constructor builds one pipeline per topology and a white
 * texture for untextured draws. UploadBatch fills the buffers and keeps the vertex count and a
 * copy of the indices, and Draw tests each command against these before it records anything. So a
 * draw needs a batch uploaded first, and bad input throws instead of reaching the recorder.
 */
#include "native_graphics/ui/native_ui_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace qel::native {
namespace {

// These numbers equal the DXGI_FORMAT values of the same names.
constexpr std::uint32_t kFormatR32G32Float = 16;
constexpr std::uint32_t kFormatR8G8B8A8Unorm = 28;
constexpr std::uint32_t kVertexStride = sizeof(NativeUiVertex);

// Colour: source alpha / one minus source alpha; alpha: one / one; both add.
constexpr std::uint32_t kBlendWord = 0x01010706;
constexpr std::uint32_t kWriteAllChannels = 15;

// Offsets must follow the fields of NativeUiVertex: two floats of position, two of texture
// coordinate, then four colour bytes at 16. The semantics must match the inputs of VS. As UNORM, a
// colour byte of 255 reaches the shader as 1.0.
constexpr std::array<NativeBackendInputElement, 3> kInputLayout = {{
    {"POSITION", 0, kFormatR32G32Float, 0, 0, false, 0},
    {"TEXCOORD", 0, kFormatR32G32Float, 0, 8, false, 0},
    {"COLOR", 0, kFormatR8G8B8A8Unorm, 0, 16, false, 0},
}};

// Multiplying by white leaves the vertex colour unchanged, so untextured draws can share the pixel
// shader and pipelines of textured ones.
constexpr std::array<std::uint8_t, 4> kWhiteTexel = {0xFF, 0xFF, 0xFF, 0xFF};

// The registers are tied to the slots Draw binds: b0 takes the four floats of
// NativeUiDrawTransform as scale in xy and offset in zw, and t0 and s0 take the texture and its
// sampler.
constexpr char kShaderSource[] = R"(cbuffer Projection : register(b0) {
  float4 transform;
};

struct Varying {
  float4 position : SV_POSITION;
  float2 uv : TEXCOORD0;
  float4 color : COLOR0;
};

Varying VS(float2 position : POSITION0, float2 uv : TEXCOORD0, float4 color : COLOR0) {
  Varying output;
  output.position = float4(position * transform.xy + transform.zw, 0.0, 1.0);
  output.uv = uv;
  output.color = color;
  return output;
}

Texture2D<float4> image : register(t0);
SamplerState image_sampler : register(s0);

float4 PS(Varying input) : SV_TARGET {
  return input.color * image.Sample(image_sampler, input.uv);
}
)";

// Joins the two parts without a separator, so callers put the space into one of them: "backend UI"
// and " batch exceeds bounds".
[[noreturn]] void Refuse(std::string_view prefix, std::string_view what) {
  std::string text(prefix);
  text += what;
  throw std::runtime_error(text);
}

// A view, not a copy: the values must outlive the use of the returned span.
template <typename T>
NativeByteSpan BytesOf(std::span<const T> values) {
  return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()};
}

}  // namespace

// The subtracted byte is the literal's terminating null, which is not part of the source text.
std::string_view NativeUiShaderSource() { return {kShaderSource, sizeof(kShaderSource) - 1}; }

bool NativeUiSizeInRange(std::uint32_t size) { return size >= 1 && size <= kNativeUiMaxTargetSize; }

bool NativeUiTextureRequestIsLinear(std::uint32_t width, std::uint32_t height,
                                    kuv::ui::ImmediateTextureFilter filter, const std::uint8_t* pixels) {
  const bool linear = filter == kuv::ui::ImmediateTextureFilter::kLinear;
  // A filter value other than the two named ones is refused rather than treated as nearest.
  if ((!linear && filter != kuv::ui::ImmediateTextureFilter::kNearest) || !NativeUiSizeInRange(width) ||
      !NativeUiSizeInRange(height) || !pixels) {
    throw std::runtime_error("invalid SDK native UI texture request");
  }
  return linear;
}

void CheckNativeUiCoordinateSpace(const kuv::ui::UIDrawContext& context, float coordinate_width,
                                  float coordinate_height) {
  // Only finiteness is asked of the coordinate extents here. Zero or negative extents are refused
  // by NativeUiDrawTransform, which also needs them as divisors.
  if (!NativeUiSizeInRange(context.width()) || !NativeUiSizeInRange(context.height()) ||
      !std::isfinite(coordinate_width) || !std::isfinite(coordinate_height)) {
    throw std::runtime_error("invalid native UI coordinate space");
  }
}

// Checks the index side of the batch as well, though it returns only vertices, so it has to be
// called before NativeUiBatchIndices. Null pointers are accepted where the matching count is zero.
std::vector<NativeUiVertex> NativeUiBatchVertices(const kuv::ui::ImmediateDrawBatch& batch) {
  static_assert(sizeof(kuv::ui::ImmediateVertex) == sizeof(NativeUiVertex));
  // A negative count becomes at least 2147483648 as unsigned, so it is left to the upper bound
  // test below.
  const auto index_count = static_cast<std::uint32_t>(batch.index_count);
  if (batch.vertex_count < 0 || static_cast<std::uint64_t>(batch.vertex_count) > kNativeUiMaxVertices ||
      index_count > kNativeUiMaxIndices || (batch.vertex_count != 0 && !batch.vertices) ||
      (index_count != 0 && !batch.indices)) {
    throw std::runtime_error("invalid SDK native UI batch");
  }
  std::vector<NativeUiVertex> vertices;
  vertices.reserve(static_cast<std::size_t>(batch.vertex_count));
  for (const kuv::ui::ImmediateVertex& vertex :
       std::span(batch.vertices, static_cast<std::size_t>(batch.vertex_count))) {
    vertices.push_back({vertex.x, vertex.y, vertex.u, vertex.v, vertex.color});
  }
  return vertices;
}

// The span refers to the batch's own memory and is valid only as long as that is.
std::span<const std::uint16_t> NativeUiBatchIndices(const kuv::ui::ImmediateDrawBatch& batch) {
  return {batch.indices, static_cast<std::uint32_t>(batch.index_count)};
}

void CheckNativeUiDraw(const kuv::ui::ImmediateDraw& draw) {
  // The unsigned cast turns a negative primitive type into a large number, so one comparison
  // leaves just 0 and 1. Whether the range fits the batch is tested later, by
  // CheckNativeUiDrawRange.
  if (draw.count < 0 || draw.index_offset < 0 || static_cast<std::uint32_t>(draw.primitive_type) > 1) {
    throw std::runtime_error("invalid SDK native UI draw");
  }
}

void CheckNativeUiBatch(std::span<const NativeUiVertex> vertices, std::span<const std::uint16_t> indices,
                        std::string_view prefix) {
  // Vertices without indices are a valid batch, drawn in order; indices without vertices could
  // refer to nothing.
  if (vertices.size() > kNativeUiMaxVertices || indices.size() > kNativeUiMaxIndices ||
      (!indices.empty() && vertices.empty())) {
    Refuse(prefix, " batch exceeds bounds");
  }
  for (const NativeUiVertex& vertex : vertices) {
    if (!std::isfinite(vertex.x) || !std::isfinite(vertex.y) || !std::isfinite(vertex.u) ||
        !std::isfinite(vertex.v)) {
      Refuse(prefix, " vertex is nonfinite");
    }
  }
}

// Maps UI coordinates to clip space, returned as scale x, scale y, offset x, offset y. The count
// must make whole primitives: 4 passes for lines but not for triangles, as 4 % 3 is 1.
std::array<float, 4> NativeUiDrawTransform(std::int64_t target_width, std::int64_t target_height,
                                           float coordinate_width, float coordinate_height, std::uint8_t topology,
                                           std::uint32_t count, std::string_view prefix) {
  const bool lines = topology == static_cast<std::uint8_t>(NativeUiTopology::Lines);
  const auto in_range = [](std::int64_t size) { return size >= 1 && size <= kNativeUiMaxTargetSize; };
  if (!std::isfinite(coordinate_width) || !(coordinate_width > 0.0f) || !std::isfinite(coordinate_height) ||
      !(coordinate_height > 0.0f) || !in_range(target_width) || !in_range(target_height) || topology > 1 ||
      count % (lines ? 2 : 3) != 0) {
    Refuse("invalid ", std::string(prefix) + " draw dimensions/count");
  }
  // For a 1280 x 720 space, (0, 0) maps to (-1, 1) and (1280, 720) to (1, -1); the negative y
  // scale turns downward UI coordinates into upward clip space. A tiny positive extent such as
  // 1e-39 passes the tests above, yet its quotient exceeds the float range, hence the check after
  // the division.
  const std::array<float, 4> transform = {2.0f / coordinate_width, -2.0f / coordinate_height, -1.0f, 1.0f};
  if (!std::isfinite(transform[0]) || !std::isfinite(transform[1])) Refuse(prefix, " projection overflows");
  return transform;
}

void CheckNativeUiDrawRange(std::uint64_t vertex_count, std::span<const std::uint16_t> indices, std::uint32_t count,
                            std::uint32_t index_offset, std::int32_t base_vertex, std::string_view prefix) {
  // Signed 64-bit arithmetic keeps a negative base from wrapping. With base -5, index 3 gives -2
  // and is refused, while index 5 gives vertex 0 and is allowed.
  const auto vertices = static_cast<std::int64_t>(vertex_count);
  const std::int64_t base = base_vertex;
  if (indices.empty()) {
    // Without indices the base is the first vertex: of 6 vertices, base 3 with count 3 fits and
    // base 4 does not. index_offset plays no part.
    if (base < 0 || base + count > vertices) Refuse(prefix, " vertex range out of bounds");
    return;
  }
  // Has to precede subspan, whose behaviour is undefined for a range outside the span. The 64-bit
  // sum cannot wrap.
  if (static_cast<std::uint64_t>(index_offset) + count > indices.size()) Refuse(prefix, " index range out of bounds");
  for (const std::uint16_t index : indices.subspan(index_offset, count)) {
    const std::int64_t vertex = base + index;
    if (vertex < 0 || vertex >= vertices) Refuse(prefix, " indexed vertex out of bounds");
  }
}

// Cuts the rectangle to the target. On a width of 100, left -10 and right 50 become 0 and 50,
// while 120 and 150 both become 100, which is empty and gives nullopt. Target sizes must not be
// negative, since std::clamp needs ordered bounds.
std::optional<NativeUiScissor> ClampNativeUiScissor(const NativeUiScissor& scissor, std::int32_t target_width,
                                                    std::int32_t target_height) {
  const NativeUiScissor clamped = {
      std::clamp(scissor.left, 0, target_width), std::clamp(scissor.top, 0, target_height),
      std::clamp(scissor.right, 0, target_width), std::clamp(scissor.bottom, 0, target_height)};
  if (clamped.right <= clamped.left || clamped.bottom <= clamped.top) return std::nullopt;
  return clamped;
}

NativeBackendPipelineDesc NativeBackendUiPipelineDesc(const NativeBackendUiShaderCode& code,
                                                      NativeUiTopology topology) {
  NativeBackendPipelineDesc desc;
  desc.vertex_shader = code.vertex;
  desc.pixel_shader = code.pixel;
  desc.vertex_shader_key = kNativeUiVertexShaderKey;
  desc.pixel_shader_key = kNativeUiPixelShaderKey;
  desc.input_layout = kInputLayout;
  desc.input_layout_key = kNativeUiInputLayoutKey;
  desc.render_state = {kBlendWord, 0, 0, 0, kWriteAllChannels, 1};
  desc.topology = static_cast<std::uint32_t>(topology == NativeUiTopology::Lines ? NativeBackendTopology::LineList
                                                                                 : NativeBackendTopology::TriangleList);
  // One colour target, no depth and one sample, matching Draw, which binds a single target and a
  // null depth.
  desc.render_target_count = 1;
  desc.render_target_formats[0] = kFormatR8G8B8A8Unorm;
  desc.depth_format = 0;
  desc.sample_count = 1;
  return desc;
}

// The back end is not owned and must outlive the renderer, which calls it again for textures and
// buffers.
NativeBackendUiRenderer::NativeBackendUiRenderer(NativeRenderBackend* backend, const NativeBackendUiShaderCode& code)
    : backend_(backend) {
  if (!backend_) throw std::invalid_argument("backend UI renderer needs a backend");
  // Draw relies on this order: index 0 for triangles, 1 for lines.
  pipelines_[0] = backend_->CreatePipeline(NativeBackendUiPipelineDesc(code, NativeUiTopology::Triangles));
  pipelines_[1] = backend_->CreatePipeline(NativeBackendUiPipelineDesc(code, NativeUiTopology::Lines));
  if (!pipelines_[0] || !pipelines_[1]) throw std::runtime_error("backend UI pipeline creation failed");
  white_texture_ = CreateTexture(1, 1, kWhiteTexel, false, false);
}

NativeBackendUiTexture NativeBackendUiRenderer::CreateTexture(std::uint32_t width, std::uint32_t height,
                                                              NativeByteSpan pixels, bool linear, bool repeat) {
  if (!NativeUiSizeInRange(width) || !NativeUiSizeInRange(height) ||
      pixels.size() != static_cast<std::uint64_t>(width) * height * 4) {
    throw std::runtime_error("invalid backend UI texture dimensions/data");
  }
  NativeBackendTextureDesc texture_desc;
  texture_desc.width = width;
  texture_desc.height = height;
  texture_desc.mip_levels = 1;
  texture_desc.array_layers = 1;
  texture_desc.cube = false;
  texture_desc.format = kFormatR8G8B8A8Unorm;
  texture_desc.sample_count = 1;
  texture_desc.compute_writable = false;

  NativeSamplerDesc sampler_desc;
  sampler_desc.min_filter = linear ? 1 : 0;
  sampler_desc.mag_filter = linear ? 1 : 0;
  sampler_desc.mip_filter = 0;
  const std::uint32_t address = repeat ? 0 : 2;
  sampler_desc.address_u = address;
  sampler_desc.address_v = address;
  sampler_desc.address_w = address;
  sampler_desc.mip_lod_bias = 0.0f;
  sampler_desc.min_lod = 0.0f;
  sampler_desc.max_lod = std::numeric_limits<float>::max();
  sampler_desc.max_anisotropy = 1;
  sampler_desc.border_color = {};

  NativeBackendUiTexture result;
  // Neither handle is tested here; Draw refuses a texture whose texture or sampler is null.
  result.texture = backend_->CreateTexture(texture_desc, pixels);
  result.sampler = backend_->CreateSampler(sampler_desc);
  return result;
}

std::uint64_t NativeBackendUiRenderer::UploadBatch(NativeBackendRecorder& recorder,
                                                   std::span<const NativeUiVertex> vertices,
                                                   std::span<const std::uint16_t> indices) {
  // Emptied before anything can throw, and filled again only after both uploads. A failed upload
  // thus leaves an empty batch, against which a draw with a nonzero count is refused.
  vertex_count_ = 0;
  indices_.clear();
  CheckNativeUiBatch(vertices, indices, "backend UI");
  Upload(recorder, vertex_buffer_, false, BytesOf(vertices));
  Upload(recorder, index_buffer_, true, BytesOf(indices));
  indices_.assign(indices.begin(), indices.end());
  vertex_count_ = vertices.size();
  return vertex_count_;
}

// Exactly sized: the back ends update a dynamic buffer whole or not at all.
void NativeBackendUiRenderer::Upload(NativeBackendRecorder& recorder, std::unique_ptr<NativeBackendBuffer>& buffer,
                                     bool index, NativeByteSpan bytes) {
  // An empty batch keeps the old buffers, so a later one of the same size can reuse them.
  if (bytes.empty()) return;
  // Six indices take 12 bytes; another six reuse the buffer, while nine need 18 bytes and get a
  // new one.
  if (!buffer || buffer->Size() != bytes.size()) {
    NativeBackendBufferDesc desc;
    desc.size = bytes.size();
    desc.vertex = !index;
    desc.index = index;
    desc.dynamic = true;
    buffer = backend_->CreateBuffer(desc, {});
    if (!buffer) throw std::runtime_error("backend UI buffer allocation failed");
  }
  recorder.UpdateBuffer(*buffer, 0, bytes);
}

void NativeBackendUiRenderer::Draw(NativeBackendRecorder& recorder, NativeBackendRenderTarget& target,
                                   float coordinate_width, float coordinate_height,
                                   const NativeUiDrawCommand& command) {
  // Returns before any check, so an empty command passes even with other fields out of range.
  if (command.count == 0) return;
  const std::uint32_t target_width = target.Width();
  const std::uint32_t target_height = target.Height();
  const bool lines = command.topology == static_cast<std::uint8_t>(NativeUiTopology::Lines);
  const std::array<float, 4> transform = NativeUiDrawTransform(
      target_width, target_height, coordinate_width, coordinate_height, command.topology, command.count, "backend UI");
  // Also guarantees the buffers used below: with a nonzero count it passes only if the batch has
  // vertices, so vertex_buffer_ exists, and indices_ is non-empty only after index_buffer_ was
  // filled.
  CheckNativeUiDrawRange(vertex_count_, indices_, command.count, command.index_offset, command.base_vertex,
                         "backend UI");
  const NativeBackendUiTexture& texture = command.texture ? *command.texture : white_texture_;
  // A texture cannot be sampled while it is the target being drawn to, so that pairing is refused.
  if (!texture.texture || !texture.sampler || texture.texture.get() == target.Texture()) {
    throw std::runtime_error("invalid backend UI texture");
  }
  const std::optional<NativeUiScissor> clamped = ClampNativeUiScissor(
      command.scissor, static_cast<std::int32_t>(target_width), static_cast<std::int32_t>(target_height));
  if (!clamped) return;
  const NativeBackendScissor scissor = {clamped->left, clamped->top, clamped->right, clamped->bottom};

  // From here on nothing is refused. Each draw sets its full state and relies on no binding left
  // by an earlier one.
  NativeBackendRenderTarget* const colors[] = {&target};
  recorder.SetRenderTargets(colors, nullptr);
  recorder.SetPipeline(*pipelines_[lines ? 1 : 0]);
  recorder.SetViewport({0.0f, 0.0f, static_cast<float>(target_width), static_cast<float>(target_height), 0.0f, 1.0f});
  recorder.SetScissor(scissor, true);
  recorder.SetConstants(NativeShaderStage::Vertex, 0, BytesOf(std::span<const float>(transform)));
  recorder.SetVertexBuffer(0, *vertex_buffer_, kVertexStride, 0);
  recorder.SetTextures(NativeShaderStage::Pixel, 0, texture.texture.get());
  recorder.SetSamplers(NativeShaderStage::Pixel, 0, texture.sampler);
  if (!indices_.empty()) {
    recorder.SetIndexBuffer(*index_buffer_, false, 0);
    recorder.DrawIndexed(command.count, command.index_offset, command.base_vertex);
  } else {
    // The cast loses nothing, since the range check refused a negative base for draws without
    // indices.
    recorder.Draw(command.count, static_cast<std::uint32_t>(command.base_vertex));
  }
  // Unbound so that the texture does not stay in the slot when later work renders into it.
  recorder.SetTextures(NativeShaderStage::Pixel, 0, nullptr);
}

}  // namespace qel::native
