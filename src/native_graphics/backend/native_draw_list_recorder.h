#pragma once

// A recorder tap that keeps a comparable account of every draw it forwards:
// pipeline, shaders, bound resources, constant hashes, streams and state.
// The shadow render captures the native and the guest frame through it and
// writes both lists out side by side.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "native_graphics/backend/native_backend_recorder_tap.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class NativeDrawListRecorder final : public NativeForwardingRecorderTap {
 public:
  static constexpr std::uint32_t kStageCount = 3;
  static constexpr std::uint32_t kSlotCount = 16;
  static constexpr std::uint32_t kStreamCount = 16;
  // Larger transient uploads keep their hash text but no copy of the bytes.
  static constexpr std::size_t kMaxCapturedVertexBytes = 4096;

  struct ConstantSlot {
    bool set = false;
    std::uint64_t hash = 0;
    std::vector<std::uint8_t> bytes;
  };

  // What the tap has seen bound; the default value is the empty state.
  struct State {
    NativeBackendPipeline* pipeline = nullptr;
    std::uint32_t topology = 0;
    std::array<std::array<ConstantSlot, kSlotCount>, kStageCount> constants{};
    std::array<std::array<NativeBackendTexture*, kSlotCount>, kStageCount> textures{};
    std::array<std::array<NativeBackendSampler*, kSlotCount>, kStageCount> samplers{};
    std::array<std::int32_t, 4> scissor{};  // zero while disabled
    bool scissor_enabled = false;
    std::array<std::string, kStreamCount> stream_texts{};
    std::array<std::vector<std::uint8_t>, kStreamCount> stream_bytes{};
    std::string index_text;
    std::vector<NativeBackendRenderTarget*> color_targets;  // null entries kept
    NativeBackendRenderTarget* depth_target = nullptr;
    std::array<float, 6> viewport{};  // x, y, width, height, min depth, max depth
    std::array<float, 4> blend_factor{};
    bool blend_factor_set = false;
  };

  struct TextureUse {
    std::uint32_t stage = 0;
    std::uint32_t slot = 0;
    NativeBackendTexture* id = nullptr;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
  };

  struct SamplerUse {
    std::uint32_t stage = 0;
    std::uint32_t slot = 0;
    NativeBackendSampler* id = nullptr;
  };

  struct ConstantUse {
    std::uint32_t stage = 0;
    std::uint32_t slot = 0;
    std::uint32_t bytes = 0;
    std::uint64_t hash = 0;
    std::vector<std::uint8_t> data;  // only with capture bytes on
  };

  struct VertexCapture {
    std::uint32_t slot = 0;
    std::vector<std::uint8_t> data;
  };

  // One recorded draw; the shadow render writes these names to its files.
  struct Entry {
    std::uint32_t i = 0;
    std::string label;
    std::uint64_t pipeline = 0;
    std::uint64_t vs = 0;
    std::uint64_t ps = 0;
    std::uint64_t layout = 0;
    std::uint32_t topology = 0;
    std::uint32_t kind = 0;  // 0 draw, 1 indexed, 2 instanced
    std::uint32_t count = 0;
    std::uint32_t first = 0;
    std::uint32_t instances = 1;
    std::uint32_t first_instance = 0;
    std::int32_t base = 0;
    std::vector<TextureUse> textures;
    std::vector<SamplerUse> samplers;
    std::vector<ConstantUse> constants;
    std::uint64_t constant_hash = 0;
    std::array<float, 16> world{};
    bool has_world = false;
    std::vector<NativeBackendRenderTarget*> targets;
    NativeBackendRenderTarget* depth = nullptr;
    std::array<float, 6> viewport{};
    std::array<float, 4> blend{};
    bool has_blend = false;
    std::string geometry;
    std::vector<VertexCapture> vertices;
    std::array<std::uint32_t, 6> state{};
    bool has_state = false;
    // render-target count, first render-target format, depth format,
    // sample count, topology of the pipeline's description
    std::array<std::uint32_t, 5> format{};
    std::array<std::int32_t, 4> scissor{};
    bool has_scissor = false;
    bool reflected = false;
  };

  static constexpr std::uint32_t kDraw = 0;
  static constexpr std::uint32_t kIndexed = 1;
  static constexpr std::uint32_t kInstanced = 2;

  // Starts a capture owned by the calling thread: empty records and tracked
  // state, the state stack kept.
  void Begin(std::string label);
  // Empties the tracked state and the state stack; capture, label and
  // records stay.
  void ResetState();
  // Ends the capture and hands the records over.
  std::vector<Entry> Take();

  // The label the next draws carry; the capture goes on.
  void SetLabel(std::string label) { label_ = std::move(label); }
  void SetCaptureBytes(bool capture_bytes) { capture_bytes_ = capture_bytes; }
  bool CaptureBytes() const { return capture_bytes_; }
  bool Capturing() const { return capturing_.load(std::memory_order_acquire); }
  std::uint32_t OwnerThread() const { return owner_thread_.load(std::memory_order_acquire); }
  const std::string& Label() const { return label_; }
  const State& TrackedState() const { return state_; }
  std::size_t StateStackDepth() const { return state_stack_.size(); }
  const std::vector<Entry>& Records() const { return records_; }

  // The id Begin stores as the owner thread: unique per thread of the
  // process, never 0.
  static std::uint32_t CallingThreadId();

  void SetPipeline(NativeBackendPipeline& pipeline) override;
  void SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                       std::uint32_t offset) override;
  void SetIndexBuffer(NativeBackendBuffer& buffer, bool indices32, std::uint32_t offset) override;
  void SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) override;
  void SetTransientVerticesVector(std::uint32_t slot, std::vector<std::uint8_t>& bytes, std::uint32_t stride) override;
  void SetTopology(NativeBackendTopology topology) override;
  void SetBlendFactor(float red, float green, float blue, float alpha) override;
  void SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) override;
  void SetTextures(NativeShaderStage stage, std::uint32_t slot, NativeBackendTexture* texture) override;
  void SetSamplers(NativeShaderStage stage, std::uint32_t slot, NativeBackendSampler* sampler) override;
  void SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors, NativeBackendRenderTarget* depth) override;
  void SetViewport(const NativeBackendViewport& viewport) override;
  void SetScissor(const NativeBackendScissor& scissor, bool enabled) override;
  void Draw(std::uint32_t vertex_count, std::uint32_t first_vertex) override;
  void DrawIndexed(std::uint32_t index_count, std::uint32_t first_index, std::int32_t base_vertex) override;
  void DrawIndexedInstanced(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                            std::int32_t base_vertex, std::uint32_t first_instance) override;
  void PushState() override;
  void PopState() override;

 private:
  bool RecordsHere() const;
  void TrackTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride);
  void RecordDraw(std::uint32_t kind, std::uint32_t count, std::uint32_t first, std::int32_t base,
                  std::uint32_t instances, std::uint32_t first_instance);
  void FillPipeline(Entry& entry) const;
  void FillResources(Entry& entry) const;
  void FillGeometry(Entry& entry) const;

  std::atomic<std::uint32_t> owner_thread_{0};
  std::atomic<bool> capturing_{false};
  bool capture_bytes_ = false;
  std::string label_;
  State state_;
  std::vector<State> state_stack_;
  std::vector<Entry> records_;
};

// Combined hash of a draw's listed constants: stage and slot folded in with
// a 64-bit multiplier, then the eight bytes of each constant's own hash.
std::uint64_t NativeDrawListConstantHash(std::span<const NativeDrawListRecorder::ConstantUse> constants);

}  // namespace qel::native
