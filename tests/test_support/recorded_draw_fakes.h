/*
 * Two sets of fakes turn rendering work into text that a test can compare. RecordedTestBackend
 * hands out stub resources and its single StateLogRecorder, which writes calls as lines and keeps
 * the last constants per stage and slot. LoggedDirectDraw and the state objects and queries it
 * makes append to one vector owned by the caller, so their lines stand in the order of the calls,
 * and that vector must outlive them all. Both sets decide whether something blends against a
 * constant by comparing the first render-state word with their own blend_factor_word.
 */
#pragma once

// A back end that makes pipelines (each remembers its description and
// whether it blends against a constant) and a recorder that writes every
// state call as a line, for the recorded-draw binding's tests and
// benchmarks; Direct3D 11 direct-draw fakes beside them.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/backend/d3d11/native_d3d11_direct_draw.h"
#include "native_graphics/backend/native_render_backend.h"
#include "test_support/fake_render_backend.h"
#include "test_support/recording_mesh_backend.h"
#include "test_support/null_recorder.h"

namespace qel::native::testing {

class RecordedTestPipeline final : public NativeBackendPipeline {
 public:
  // Copies the element count and the key rather than keeping the description, which may therefore
  // be a temporary.
  explicit RecordedTestPipeline(const NativeBackendPipelineDesc& desc, bool blends)
      : elements(desc.input_layout.size()), vertex_key(desc.vertex_shader_key), blend_factor(blends) {}
  bool UsesBlendFactor() const override { return blend_factor; }
  std::size_t elements = 0;
  std::uint64_t vertex_key = 0;
  bool blend_factor = false;
};

// The state calls and draws as lines.
class StateLogRecorder final : public NullRecorder {
 public:
  // Grows until the test clears it; nothing here does.
  std::vector<std::string> calls;
  // Turning this off stops the lines only: draws still counts and constants still follows the last
  // bytes set, so a benchmark can run without the cost of formatting.
  bool log = true;
  // Draws of either kind, logged or not.
  std::uint64_t draws = 0;
  // The bytes last set per stage and slot.
  std::map<std::pair<int, std::uint32_t>, std::vector<std::uint8_t>> constants;

  void SetPipeline(NativeBackendPipeline&) override { Log("pipeline"); }
  // Only the red component reaches the line, so factors that differ in the others log alike.
  void SetBlendFactor(float r, float, float, float) override { Log("blend ", r); }
  void SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) override {
    Log("constants ", static_cast<int>(stage), " ", slot);
    // The bytes are copied because the span belongs to the caller. Each call replaces the slot's
    // whole content: 64 bytes followed by 16 leave 16, not a merge.
    constants[{static_cast<int>(stage), slot}].assign(bytes.begin(), bytes.end());
  }
  void SetTextures(NativeShaderStage, std::uint32_t slot, NativeBackendTexture*) override { Log("texture ", slot); }
  void SetSamplers(NativeShaderStage, std::uint32_t slot, NativeBackendSampler*) override { Log("sampler ", slot); }
  void SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors, NativeBackendRenderTarget*) override {
    // Gives the number of colour targets only; the line is the same with or without a depth
    // target.
    Log("targets ", colors.size());
  }
  void SetViewport(const NativeBackendViewport& v) override {
    Log("viewport ", v.x, " ", v.y, " ", v.width, " ", v.height);
  }
  void SetScissor(const NativeBackendScissor& s, bool enabled) override {
    Log("scissor ", s.left, " ", s.top, " ", s.right, " ", s.bottom, " ", enabled);
  }
  void Draw(std::uint32_t, std::uint32_t) override {
    ++draws;
    Log("draw");
  }
  void DrawIndexed(std::uint32_t count, std::uint32_t first, std::int32_t base) override {
    ++draws;
    Log("indexed ", count, " ", first, " ", base);
  }

 private:
  // Joins the parts with no separator, so callers pass their own spaces: DrawIndexed(36, 0, 4)
  // logs "indexed 36 0 4". A bool prints as 1 or 0, as at the end of a scissor line.
  template <typename... Parts>
  void Log(const Parts&... parts) {
    if (!log) return;
    std::ostringstream line;
    (line << ... << parts);
    calls.push_back(line.str());
  }
};

class TestColourTarget final : public NativeBackendRenderTarget {
 public:
  std::uint32_t Width() const override { return 1280; }
  std::uint32_t Height() const override { return 720; }
  // A target from this back end has no texture to read from, so code under test has to cope with
  // null here.
  NativeBackendTexture* Texture() override { return nullptr; }
};

class TestTexture final : public NativeBackendTexture {
 public:
  std::uint32_t Width() const override { return 4; }
  std::uint32_t Height() const override { return 4; }
};

class TestSampler final : public NativeBackendSampler {};

class RecordedTestBackend final : public FakeRenderBackend {
 public:
  // Buffers for meshes when asked for; none otherwise, as before.
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                    NativeByteSpan initial) override {
    if (!make_buffers) return nullptr;
    // The counter is raised first, so the first buffer gets 1.
    return std::make_unique<MeshTestBuffer>(++buffers, desc, initial);
  }
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc& desc) override {
    // Counts requests, including those answered from the cache: the same description asked for
    // twice gives 2 here but one entry in pipelines.
    ++pipelines_created;
    // Cached by key, as the back ends do.
    for (RecordedTestPipeline& pipeline : pipelines) {
      // Layouts are compared by their number of elements, not by content, so a test that needs two
      // pipelines must vary the key, the count or the render state.
      if (pipeline.vertex_key == desc.vertex_shader_key && pipeline.elements == desc.input_layout.size() &&
          keys[&pipeline - &pipelines[0]] == desc.render_state) {
        return &pipeline;
      }
    }
    // Decided once, at creation: changing blend_factor_word later leaves existing pipelines as
    // they are.
    const bool blends = desc.render_state[0] == blend_factor_word;
    pipelines.emplace_back(desc, blends);
    // Pushed together with the pipeline, so that both deques use the same index for one entry.
    keys.push_back(desc.render_state);
    // Growing a deque at its end leaves its elements in place, so pointers handed out earlier stay
    // valid; a vector could move them.
    return &pipelines.back();
  }
  std::unique_ptr<NativeBackendRenderTarget> CreateRenderTarget(const NativeBackendTextureDesc&) override {
    return std::make_unique<TestColourTarget>();
  }
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc&, NativeByteSpan) override {
    return std::make_unique<TestTexture>();
  }
  // Whatever index is asked for, the one recorder answers, so its log holds all the work in call
  // order.
  NativeBackendRecorder& Recorder(std::uint32_t) override { return recorder; }
  std::uint32_t RecorderCount() const override { return 1; }
  void Submit() override { ++submissions; }
  // Owned by the back end, as the real ones own theirs.
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc&) override { return &samplers.emplace_back(); }

  StateLogRecorder recorder;
  bool make_buffers = false;
  int buffers = 0;
  std::deque<TestSampler> samplers;
  std::uint64_t submissions = 0;
  std::deque<RecordedTestPipeline> pipelines;
  std::deque<std::array<std::uint32_t, 6>> keys;
  std::uint64_t pipelines_created = 0;
  // Pipelines made with this blend word blend against a constant.
  std::uint32_t blend_factor_word = 0xB1E4DFAC;
};

// Direct3D 11 work written as lines.
class LoggedStateObject final : public NativeD3D11StateObject {
 public:
  LoggedStateObject(std::vector<std::string>& log, bool blends) : log_(log), blends_(blends) {}
  bool UsesBlendFactor() const override { return blends_; }
  void Bind() override { log_.push_back("state"); }
  // The line tells that a factor was bound, not its values.
  void BindWithBlendFactor(const std::array<float, 4>&) override { log_.push_back("state+factor"); }

 private:
  std::vector<std::string>& log_;
  bool blends_ = false;
};

class LoggedOcclusionQuery final : public NativeD3D11OcclusionQuery {
 public:
  explicit LoggedOcclusionQuery(std::vector<std::string>& log) : log_(log) {}
  void End() override { log_.push_back("query end"); }
  // Ready at once with 7, whether or not End was called, and without a line in the log.
  std::optional<std::uint64_t> TryRead() override { return 7; }

 private:
  std::vector<std::string>& log_;
};

class LoggedDirectDraw final : public NativeD3D11DirectDraw {
 public:
  explicit LoggedDirectDraw(std::vector<std::string>& log) : log_(log) {}
  // Unlike CreatePipeline, this keeps no cache: equal words give a new object each time, and
  // states_created shows how often the code under test asked.
  std::unique_ptr<NativeD3D11StateObject> CreateRenderState(const std::array<std::uint32_t, 6>& words) override {
    ++states_created;
    return std::make_unique<LoggedStateObject>(log_, words[0] == blend_factor_word);
  }
  void RestoreGuestTargets() override { log_.push_back("targets"); }
  void BindColourTarget(NativeBackendRenderTarget& target) override {
    log_.push_back("colour target");
    // Kept without ownership, for comparing addresses; it is not reset when the guest's targets
    // are restored.
    bound_colour_target = &target;
  }
  void ApplyViewport(const NativeViewport&) override { log_.push_back("viewport"); }
  void BindShaderSet(ShaderBindings&) override { log_.push_back("set"); }
  void BindShaderConstants(ShaderBindings&) override { log_.push_back("constants"); }
  void DrawTriangles(const NativeIndexedMesh&, std::uint32_t, std::uint32_t, std::int32_t) override {
    log_.push_back("draw");
  }
  void DrawLines(const NativeIndexedMesh&, std::uint32_t, std::uint32_t, std::int32_t) override {
    log_.push_back("lines");
  }
  std::shared_ptr<NativeD3D11OcclusionQuery> BeginOcclusionQuery() override {
    log_.push_back("query begin");
    return std::make_shared<LoggedOcclusionQuery>(log_);
  }
  // The positions answered are `clip_positions`' first `count`; an empty
  // list refuses as a failed capture does.
  std::vector<std::array<float, 4>> CaptureClipPositions(const NativeIndexedMesh&, const ShaderBindings&,
                                                         std::uint32_t first, std::uint32_t count,
                                                         std::int32_t base) override {
    std::ostringstream line;
    line << "clip " << first << " " << count << " " << base;
    // Logged before the refusal below, so a failed capture still leaves its line.
    log_.push_back(line.str());
    if (clip_positions.empty()) throw std::runtime_error("clip capture readback failed");
    std::vector<std::array<float, 4>> positions;
    // The list repeats when count exceeds it: with two positions and a count of 5, entries 0, 1,
    // 0, 1, 0 are answered. Neither first nor base shifts the start.
    for (std::uint32_t i = 0; i < count; ++i) positions.push_back(clip_positions[i % clip_positions.size()]);
    return positions;
  }
  std::optional<NativeD3D11TextureDescription> DescribeTexture(NativeBackendTexture&) override {
    return texture_description;
  }
  int states_created = 0;
  NativeBackendRenderTarget* bound_colour_target = nullptr;
  std::vector<std::array<float, 4>> clip_positions;
  // The answer for whichever texture is asked about; empty until a test sets it.
  std::optional<NativeD3D11TextureDescription> texture_description;
  // Separate from the back end's word of the same name: a test that changes one and uses both must
  // change the other.
  std::uint32_t blend_factor_word = 0xB1E4DFAC;

 private:
  std::vector<std::string>& log_;
};

}  // namespace qel::native::testing
