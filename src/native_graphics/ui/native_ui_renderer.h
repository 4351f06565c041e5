#pragma once

// The GPU side of the UI overlay on the native back-end interface: the UI
// shader's pipelines, the batch buffers and a white texture. Every command
// is checked once more against the uploaded batch before anything is
// recorded, so a bad command never reaches the GPU.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kuv/ui/immediate_drawer.h"
#include "kuv/ui/ui_draw_context.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

// The runtime's 20-byte vertex, copied unchanged.
struct NativeUiVertex {
  float x = 0.0f;
  float y = 0.0f;
  float u = 0.0f;
  float v = 0.0f;
  // R, G, B, A bytes in memory order.
  std::uint32_t color = 0xFFFFFFFFu;
};
static_assert(sizeof(NativeUiVertex) == 20);

enum class NativeUiTopology : std::uint8_t {
  Triangles = 0,
  Lines = 1,
};

// Target pixels; right and bottom are exclusive.
struct NativeUiScissor {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// One draw of the open batch. `Payload` is the renderer's texture record;
// null draws with the renderer's white texture.
template <typename Payload>
struct NativeUiDrawCommandOf {
  std::uint32_t count = 0;
  std::uint32_t index_offset = 0;
  std::int32_t base_vertex = 0;
  std::uint8_t topology = 0;
  NativeUiScissor scissor;
  const Payload* texture = nullptr;
};

// The sampler belongs to the back end's sampler cache.
struct NativeBackendUiTexture {
  std::unique_ptr<NativeBackendTexture> texture;
  NativeBackendSampler* sampler = nullptr;
};

using NativeUiDrawCommand = NativeUiDrawCommandOf<NativeBackendUiTexture>;

// The HLSL text of the UI shader (entries "VS" and "PS"), shared by both
// UI renderers.
std::string_view NativeUiShaderSource();

struct NativeBackendUiShaderCode {
  std::vector<std::uint8_t> vertex;
  std::vector<std::uint8_t> pixel;
};

// Windows only: the UI shader compiled with the Direct3D shader compiler.
NativeBackendUiShaderCode CompileNativeBackendUiShaders();

inline constexpr std::uint64_t kNativeUiVertexShaderKey = 0x55495653;  // "UIVS"
inline constexpr std::uint64_t kNativeUiPixelShaderKey = 0x55495053;   // "UIPS"
inline constexpr std::uint64_t kNativeUiInputLayoutKey = 0x55494C;     // "UIL"
inline constexpr std::uint64_t kNativeUiMaxVertices = 0x100000;
inline constexpr std::uint64_t kNativeUiMaxIndices = 0x400000;
inline constexpr std::uint32_t kNativeUiMaxTargetSize = 16384;

// Checks of the runtime's calls that both immediate drawers make, with the
// same texts.
bool NativeUiSizeInRange(std::uint32_t size);
// Throws "invalid SDK native UI texture request"; true for linear filtering.
bool NativeUiTextureRequestIsLinear(std::uint32_t width, std::uint32_t height,
                                    kuv::ui::ImmediateTextureFilter filter, const std::uint8_t* pixels);
// Throws "invalid native UI coordinate space".
void CheckNativeUiCoordinateSpace(const kuv::ui::UIDrawContext& context, float coordinate_width,
                                  float coordinate_height);
// Throws "invalid SDK native UI batch"; the vertices copied unchanged.
std::vector<NativeUiVertex> NativeUiBatchVertices(const kuv::ui::ImmediateDrawBatch& batch);
// Only after NativeUiBatchVertices accepted the batch.
std::span<const std::uint16_t> NativeUiBatchIndices(const kuv::ui::ImmediateDrawBatch& batch);
// Throws "invalid SDK native UI draw".
void CheckNativeUiDraw(const kuv::ui::ImmediateDraw& draw);

// The command of an accepted draw whose scissor the base drawer computed.
template <typename Payload>
NativeUiDrawCommandOf<Payload> NativeUiDrawCommandFor(const kuv::ui::ImmediateDraw& draw, std::int32_t left,
                                                      std::int32_t top, std::uint32_t width, std::uint32_t height,
                                                      const Payload* texture) {
  NativeUiDrawCommandOf<Payload> command;
  command.count = static_cast<std::uint32_t>(draw.count);
  command.index_offset = static_cast<std::uint32_t>(draw.index_offset);
  command.base_vertex = draw.base_vertex;
  // The runtime's primitive type with its low bit inverted.
  command.topology = static_cast<std::uint8_t>(static_cast<std::uint32_t>(draw.primitive_type) ^ 1u);
  command.scissor = {left, top, left + static_cast<std::int32_t>(width), top + static_cast<std::int32_t>(height)};
  command.texture = texture;
  return command;
}

// Checks both UI renderers make; `prefix` ("backend UI" or "native UI")
// begins each text.
// Throws "<prefix> batch exceeds bounds" or "<prefix> vertex is nonfinite".
void CheckNativeUiBatch(std::span<const NativeUiVertex> vertices, std::span<const std::uint16_t> indices,
                        std::string_view prefix);
// The projection of a draw; throws "invalid <prefix> draw dimensions/count"
// or "<prefix> projection overflows".
std::array<float, 4> NativeUiDrawTransform(std::int64_t target_width, std::int64_t target_height,
                                           float coordinate_width, float coordinate_height, std::uint8_t topology,
                                           std::uint32_t count, std::string_view prefix);
// Throws "<prefix> vertex range out of bounds", "<prefix> index range out of
// bounds" or "<prefix> indexed vertex out of bounds".
void CheckNativeUiDrawRange(std::uint64_t vertex_count, std::span<const std::uint16_t> indices, std::uint32_t count,
                            std::uint32_t index_offset, std::int32_t base_vertex, std::string_view prefix);
// Clamped to the target; empty when nothing of it is left.
std::optional<NativeUiScissor> ClampNativeUiScissor(const NativeUiScissor& scissor, std::int32_t target_width,
                                                    std::int32_t target_height);

// The pipeline description of one topology; its spans point into `code`.
NativeBackendPipelineDesc NativeBackendUiPipelineDesc(const NativeBackendUiShaderCode& code,
                                                      NativeUiTopology topology);

class NativeBackendUiRenderer final {
 public:
  // Windows only: compiles the UI shader first.
  explicit NativeBackendUiRenderer(NativeRenderBackend* backend);
  // With shader code compiled elsewhere; the back end is not owned.
  NativeBackendUiRenderer(NativeRenderBackend* backend, const NativeBackendUiShaderCode& code);
  NativeBackendUiRenderer(const NativeBackendUiRenderer&) = delete;
  NativeBackendUiRenderer& operator=(const NativeBackendUiRenderer&) = delete;

  NativeBackendUiTexture CreateTexture(std::uint32_t width, std::uint32_t height, NativeByteSpan pixels, bool linear,
                                       bool repeat);
  // Replaces the current batch; a refused batch leaves it empty.
  std::uint64_t UploadBatch(NativeBackendRecorder& recorder, std::span<const NativeUiVertex> vertices,
                            std::span<const std::uint16_t> indices);
  void Draw(NativeBackendRecorder& recorder, NativeBackendRenderTarget& target, float coordinate_width,
            float coordinate_height, const NativeUiDrawCommand& command);

  std::uint64_t VertexCount() const { return vertex_count_; }
  std::span<const std::uint16_t> Indices() const { return indices_; }
  const NativeBackendBuffer* VertexBuffer() const { return vertex_buffer_.get(); }
  const NativeBackendBuffer* IndexBuffer() const { return index_buffer_.get(); }

 private:
  void Upload(NativeBackendRecorder& recorder, std::unique_ptr<NativeBackendBuffer>& buffer, bool index,
              NativeByteSpan bytes);

  NativeRenderBackend* backend_ = nullptr;
  std::array<NativeBackendPipeline*, 2> pipelines_{};
  std::unique_ptr<NativeBackendBuffer> vertex_buffer_;
  std::unique_ptr<NativeBackendBuffer> index_buffer_;
  NativeBackendUiTexture white_texture_;
  std::uint64_t vertex_count_ = 0;
  std::vector<std::uint16_t> indices_;
};

}  // namespace qel::native
