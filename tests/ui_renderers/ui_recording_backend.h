/*
 * Creating resources through RecordingBackend yields Recorded objects that keep their
 * descriptions, and TextRecorder later casts the interfaces back to those types to print ids. The
 * casts are unchecked, so buffers, textures and pipelines handed to the recorder must come from
 * the classes below. Calls that the UI renderer has no use for throw, and ErrorOf turns such an
 * exception into text, so an unexpected call fails a comparison instead of passing unnoticed.
 * Buffers and textures made by the backend share one id counter, which makes ids depend on
 * creation order.
 */
#pragma once

// A back end whose first recorder writes every call it gets as one line of
// text, with buffers, textures, samplers and pipelines that remember how
// they were made: the UI renderer's records are compared as text.

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/ui/native_ui_renderer.h"
#include "test_support/fake_render_backend.h"

namespace qel::native::testing {

// Keeps the description but no storage: UpdateBuffer logs the number of bytes written and drops
// the data, so tests can check sizes, not buffer contents.
class RecordedBuffer final : public NativeBackendBuffer {
 public:
  RecordedBuffer(int buffer_id, const NativeBackendBufferDesc& buffer_desc) : id(buffer_id), desc(buffer_desc) {}
  std::uint64_t Size() const override { return desc.size; }
  const int id;
  const NativeBackendBufferDesc desc;
};

// Copies the initial pixels, because the span belongs to the caller and may be gone by the time a
// test compares them.
class RecordedTexture final : public NativeBackendTexture {
 public:
  RecordedTexture(int texture_id, const NativeBackendTextureDesc& texture_desc, NativeByteSpan initial)
      : id(texture_id), desc(texture_desc), contents(initial.begin(), initial.end()) {}
  std::uint32_t Width() const override { return desc.width; }
  std::uint32_t Height() const override { return desc.height; }
  const int id;
  const NativeBackendTextureDesc desc;
  const std::vector<std::uint8_t> contents;
};

// Has no id, unlike buffers and textures, so the log can tell whether a sampler was set but not
// which one.
class RecordedSampler final : public NativeBackendSampler {
 public:
  explicit RecordedSampler(const NativeSamplerDesc& sampler_desc) : desc(sampler_desc) {}
  const NativeSamplerDesc desc;
};

class RecordedPipeline final : public NativeBackendPipeline {
 public:
  explicit RecordedPipeline(const NativeBackendPipelineDesc& pipeline_desc) : desc(pipeline_desc) {}
  bool UsesBlendFactor() const override { return false; }
  // The spans of the description are not kept past CreatePipeline.
  NativeBackendPipelineDesc desc;
};

// Size and texture are plain public fields, so a test can change them between draws to reach the
// renderer's checks.
class RecordedTarget final : public NativeBackendRenderTarget {
 public:
  RecordedTarget(std::uint32_t target_width, std::uint32_t target_height, bool with_texture = false)
      : width(target_width), height(target_height) {
    if (with_texture) {
      // Id 99 is fixed and does not come from the backend's counter, so creating a target leaves
      // the ids of other resources unchanged.
      owned_texture = std::make_unique<RecordedTexture>(99, NativeBackendTextureDesc{}, NativeByteSpan{});
      sampled = owned_texture.get();
    }
  }
  std::uint32_t Width() const override { return width; }
  std::uint32_t Height() const override { return height; }
  NativeBackendTexture* Texture() override { return sampled; }
  std::uint32_t width;
  std::uint32_t height;
  std::unique_ptr<RecordedTexture> owned_texture;
  // What Texture() returns. Null for a target made without a texture, and it may point at a
  // texture owned elsewhere, which then has to outlive its use through this target.
  NativeBackendTexture* sampled = nullptr;
};

// Booleans are printed as 0 or 1 and floats with the stream's default six significant digits;
// expected strings must be written the same way.
class TextRecorder final : public NativeBackendRecorder {
 public:
  // Grows until a test clears it; the recorder never empties it by itself.
  std::vector<std::string> calls;

  void SetPipeline(NativeBackendPipeline& pipeline) override {
    // Prints the topology from the pipeline's description, so the number can differ from the one
    // in the draw command: a line command with topology 1 appears as 2.
    Log("pipeline topology=", static_cast<RecordedPipeline&>(pipeline).desc.topology);
  }
  void SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                       std::uint32_t offset) override {
    Log("vertex_buffer slot=", slot, " buffer=", IdOf(buffer), " stride=", stride, " offset=", offset);
  }
  void SetIndexBuffer(NativeBackendBuffer& buffer, bool indices32, std::uint32_t offset) override {
    Log("index_buffer buffer=", IdOf(buffer), " bits=", indices32 ? 32 : 16, " offset=", offset);
  }
  void SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) override {
    // Reads the constants as floats, so a block of 16 bytes gives four numbers. The division drops
    // trailing bytes that don't fill a float, and memcpy is used because a byte span need not be
    // aligned for float.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    std::ostringstream text;
    for (const float value : values) text << ' ' << value;
    Log("constants stage=", static_cast<int>(stage), " slot=", slot, text.str());
  }
  void SetTextures(NativeShaderStage stage, std::uint32_t slot, NativeBackendTexture* texture) override {
    // A null texture is logged as -1, a value the id counter, which starts at 1 and counts up,
    // doesn't hand out. This is how unbinding shows in the log.
    Log("texture stage=", static_cast<int>(stage), " slot=", slot, " id=",
        texture ? static_cast<RecordedTexture*>(texture)->id : -1);
  }
  void SetSamplers(NativeShaderStage stage, std::uint32_t slot, NativeBackendSampler* sampler) override {
    Log("sampler stage=", static_cast<int>(stage), " slot=", slot, " set=", sampler != nullptr);
  }
  void SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors,
                        NativeBackendRenderTarget* depth) override {
    Log("targets count=", colors.size(), " depth=", depth != nullptr);
  }
  void SetViewport(const NativeBackendViewport& v) override {
    Log("viewport ", v.x, ' ', v.y, ' ', v.width, ' ', v.height, ' ', v.min_depth, ' ', v.max_depth);
  }
  void SetScissor(const NativeBackendScissor& s, bool enabled) override {
    Log("scissor ", s.left, ' ', s.top, ' ', s.right, ' ', s.bottom, " enabled=", enabled);
  }
  void Draw(std::uint32_t vertex_count, std::uint32_t first_vertex) override {
    Log("draw count=", vertex_count, " first=", first_vertex);
  }
  void DrawIndexed(std::uint32_t index_count, std::uint32_t first_index, std::int32_t base_vertex) override {
    Log("draw_indexed count=", index_count, " first=", first_index, " base=", base_vertex);
  }
  void UpdateBuffer(NativeBackendBuffer& buffer, std::uint32_t offset, NativeByteSpan bytes) override {
    // Logged on the same list as the draw calls, so uploads and draws can be compared in one
    // sequence.
    Log("update buffer=", IdOf(buffer), " offset=", offset, " bytes=", bytes.size());
  }

  // From here on the overrides exist because the interface demands them; reaching one means the
  // renderer issued a call these tests don't expect.
  void SetConstantPatching(bool, std::uint32_t) override { Unused(); }
  void SetPatchHint(bool) override { Unused(); }
  void SetTransientVertices(std::uint32_t, NativeByteSpan, std::uint32_t) override { Unused(); }
  void SetTopology(NativeBackendTopology) override { Unused(); }
  void SetBlendFactor(float, float, float, float) override { Unused(); }
  void ClearColor(NativeBackendRenderTarget&, const std::array<float, 4>&) override { Unused(); }
  void ClearDepthStencil(NativeBackendRenderTarget&, bool, bool, float, std::uint8_t) override { Unused(); }
  void DrawIndexedInstanced(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override {
    Unused();
  }
  void CopyTexture(NativeBackendTexture&, NativeBackendTexture&) override { Unused(); }
  void ReleaseTexture(NativeBackendTexture&) override { Unused(); }
  void ResolveTarget(NativeBackendTexture&, NativeBackendRenderTarget&) override { Unused(); }
  void ResolveTexture(NativeBackendTexture&, NativeBackendRenderTarget&) override { Unused(); }
  void UpdateTexture(NativeBackendTexture&, NativeByteSpan) override { Unused(); }
  void BeginQuery(NativeBackendQuery&) override { Unused(); }
  void EndQuery(NativeBackendQuery&) override { Unused(); }
  void WriteTimestamp(NativeBackendTimestamps&, std::uint32_t) override { Unused(); }
  void ResolveTimestamps(NativeBackendTimestamps&, std::uint32_t, std::uint32_t) override { Unused(); }
  void PushState() override { Unused(); }
  void PopState() override { Unused(); }
  void RestoreAfterRawPass() override { Unused(); }

 private:
  template <typename... Parts>
  void Log(const Parts&... parts) {
    // A new stream per call keeps formatting state from carrying over. The fold expression writes
    // the parts from left to right with no separator, so the callers put spaces into their labels.
    std::ostringstream text;
    (text << ... << parts);
    calls.push_back(text.str());
  }
  static int IdOf(NativeBackendBuffer& buffer) { return static_cast<RecordedBuffer&>(buffer).id; }
  // Throws instead of logging, so the failure names its cause. Being noreturn, it never hands
  // control back to the override that called it.
  [[noreturn]] static void Unused() { throw std::logic_error("not used by the UI renderer"); }
};

// Owns the pipelines and samplers and returns raw pointers to them, whereas buffers and textures
// are handed over to the caller. The backend therefore has to outlive a renderer that uses it.
class RecordingBackend final : public FakeRenderBackend {
 public:
  RecordingBackend() : FakeRenderBackend("recording") {}

  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                    NativeByteSpan initial) override {
    // Contents are expected to arrive through UpdateBuffer, where they leave a line in the log;
    // initial data given here would go unseen.
    if (!initial.empty()) throw std::logic_error("the UI renderer creates its buffers empty");
    return std::make_unique<RecordedBuffer>(next_id++, desc);
  }
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc& desc,
                                                      NativeByteSpan initial) override {
    return std::make_unique<RecordedTexture>(next_id++, desc, initial);
  }
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc& desc) override {
    pipelines.push_back(std::make_unique<RecordedPipeline>(desc));
    // The spans in the description point into memory of the caller, so shader bytes and layout are
    // copied out first. The stored description's spans are then emptied, which leaves nothing
    // dangling for a test to read. Entry i of each list belongs to pipeline i.
    pipeline_bytecode.push_back({desc.vertex_shader.begin(), desc.vertex_shader.end()});
    pipeline_layouts.push_back({desc.input_layout.begin(), desc.input_layout.end()});
    pipelines.back()->desc.vertex_shader = {};
    pipelines.back()->desc.pixel_shader = {};
    pipelines.back()->desc.input_layout = {};
    return pipelines.back().get();
  }
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc& desc) override {
    samplers.push_back(std::make_unique<RecordedSampler>(desc));
    return samplers.back().get();
  }
  NativeBackendRecorder& Recorder(std::uint32_t index) override {
    // Matches RecorderCount, which reports a single recorder.
    if (index != 0) throw std::logic_error("the UI renderer records into recorder 0 only");
    return recorder;
  }
  std::uint32_t RecorderCount() const override { return 1; }

  TextRecorder recorder;
  // Shared by buffers and textures. The first of either gets 1, which the line-draw test relies on
  // to recognise the white texture.
  int next_id = 1;
  std::deque<std::unique_ptr<RecordedPipeline>> pipelines;
  // Vertex shader bytes only; those of the pixel shader are not kept.
  std::vector<std::vector<std::uint8_t>> pipeline_bytecode;
  std::vector<std::vector<NativeBackendInputElement>> pipeline_layouts;
  std::deque<std::unique_ptr<RecordedSampler>> samplers;
};

// Stand-in bytecode: the recording back end never runs it.
inline NativeBackendUiShaderCode FakeUiShaderCode() { return {{1, 2, 3, 4}, {5, 6, 7, 8}}; }

template <typename Call>
std::string ErrorOf(Call&& call) {
  // Returns the message of anything derived from std::exception, including the logic_error thrown
  // by this header's own classes. Exceptions of other types pass through to the test framework.
  // The text "no error" is what callers compare with for success.
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

}  // namespace qel::native::testing
