/*
 * Builds a NativeParallelRecorder whose output can be inspected without a graphics device.
 * PacketRig creates one FakeRecorder for the producer and one per worker, hands them to the
 * recorder and collects its flush and failure callbacks. What the recorder replays is appended to
 * the fakes' logs, which tests read by operation name, as a draw count or as a plain list of
 * operations. The logs have no lock, so a test must read one while no worker is recording into it.
 */
#pragma once

// Fakes for the draw-packet recorder's tests: resources that are only
// identities, and a device recorder that logs every call it receives and can
// make the Direct3D 12 recorder's argument checks.

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/backend/draw_packets/native_draw_packet_recorder.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native::testing {

class FakeBuffer final : public NativeBackendBuffer {
 public:
  std::uint64_t Size() const override { return 1 << 20; }
};

class FakeTexture final : public NativeBackendTexture {
 public:
  std::uint32_t Width() const override { return 64; }
  std::uint32_t Height() const override { return 64; }
};

class FakeTarget final : public NativeBackendRenderTarget {
 public:
  // The texture is the one reported as readable through this target, or null if there is none. It
  // is not owned and has to outlive the target.
  explicit FakeTarget(NativeBackendTexture* sampled = nullptr) : sampled_(sampled) {}
  std::uint32_t Width() const override { return 64; }
  std::uint32_t Height() const override { return 64; }
  NativeBackendTexture* Texture() override { return sampled_; }

 private:
  NativeBackendTexture* sampled_;
};

class FakePipeline final : public NativeBackendPipeline {
 public:
  // The flag matters to FakeRecorder when its checks are on: SetBlendFactor and PrepareDraw ask
  // for it.
  explicit FakePipeline(bool blend_factor = false) : blend_factor_(blend_factor) {}
  bool UsesBlendFactor() const override { return blend_factor_; }

 private:
  bool blend_factor_;
};

class FakeSampler final : public NativeBackendSampler {};
class FakeQuery final : public NativeBackendQuery {};

class FakeTimestamps final : public NativeBackendTimestamps {
 public:
  explicit FakeTimestamps(std::uint32_t count) : count_(count) {}
  std::uint32_t Count() const override { return count_; }

 private:
  std::uint32_t count_;
};

// One logged call. The numbers in args are widened to 64 bits, so unsigned offsets and a negative
// base vertex both fit. The object is there to be compared by address, and bytes is a copy of the
// payload, empty for calls that log none.
struct FakeCall {
  std::string op;
  std::vector<std::int64_t> args;
  const void* object = nullptr;
  std::vector<std::uint8_t> bytes;
};

// Logs calls; with `checks` it refuses what the Direct3D 12 recorder refuses
// (root-signature slots, blend-factor range and use) with the same texts.
class FakeRecorder final : public NativeBackendRecorder {
 public:
  explicit FakeRecorder(bool checks = false) : checks_(checks) {}

  std::vector<FakeCall> calls;
  // Makes draws throw before they are logged, so a failed draw leaves no entry. It is a plain bool
  // read on the recording thread; set it before packets are handed out.
  bool fail_draws = false;

  // Returns copies in call order, so the result stays valid after the log is cleared.
  std::vector<FakeCall> Named(const std::string& op) const {
    std::vector<FakeCall> out;
    for (const FakeCall& call : calls) {
      if (call.op == op) out.push_back(call);
    }
    return out;
  }
  std::size_t DrawCount() const {
    std::size_t n = 0;
    // Two names cover the three draw methods, because DrawIndexed forwards to
    // DrawIndexedInstanced. The comparison adds 1 or 0.
    for (const FakeCall& call : calls) n += call.op == "Draw" || call.op == "DrawIndexedInstanced";
    return n;
  }
  std::vector<std::string> Ops() const {
    std::vector<std::string> out;
    for (const FakeCall& call : calls) out.push_back(call.op);
    return out;
  }

  void SetPipeline(NativeBackendPipeline& pipeline) override {
    pipeline_ = &pipeline;
    Log("SetPipeline", {}, &pipeline);
  }
  // Accepted but not logged, like the patch hint below, so neither appears in the operation lists
  // that tests compare.
  void SetConstantPatching(bool, std::uint32_t) override {}
  void SetPatchHint(bool) override {}
  void SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                       std::uint32_t offset) override {
    Log("SetVertexBuffer", {slot, stride, offset}, &buffer);
  }
  void SetIndexBuffer(NativeBackendBuffer& buffer, bool indices32, std::uint32_t offset) override {
    Log("SetIndexBuffer", {indices32, offset}, &buffer);
  }
  void SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) override {
    // This check and the one on the topology range apply even when checks_ is off.
    if (bytes.empty()) throw std::runtime_error("transient vertices need at least one byte");
    Log("SetTransientVertices", {slot, stride}, nullptr, bytes);
  }
  void SetTopology(NativeBackendTopology topology) override {
    if (static_cast<std::uint32_t>(topology) > 3) throw std::runtime_error("unknown backend topology");
    Log("SetTopology", {static_cast<std::int64_t>(topology)});
  }
  void SetBlendFactor(float red, float green, float blue, float alpha) override {
    if (checks_) {
      if (pipeline_ == nullptr) throw std::runtime_error("a blend factor was set before the pipeline it belongs to");
      if (pipeline_->UsesBlendFactor()) {
        for (float v : {red, green, blue, alpha}) {
          // Written as a negated range so that NaN, which fails both comparisons, is refused too.
          // The ends 0 and 1 pass.
          if (!(v >= 0.0f && v <= 1.0f)) {
            throw std::runtime_error("a constant blend factor outside [0,1] cannot be bound");
          }
        }
      }
    }
    // Not reached when a check above throws, so a refused factor does not count as set for later
    // draws.
    blend_factor_set_ = true;
    // Red and alpha are kept in thousandths, cut to integers: 0.5 becomes 500. Green and blue are
    // not logged.
    Log("SetBlendFactor", {static_cast<std::int64_t>(red * 1000), static_cast<std::int64_t>(alpha * 1000)});
  }
  void SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) override {
    CheckConstants(stage, slot);
    Log("SetConstants", {static_cast<std::int64_t>(stage), slot}, nullptr, bytes);
  }
  void SetConstantBlock(NativeShaderStage stage, std::uint32_t slot, NativeConstantBlock& block) override {
    CheckConstants(stage, slot);
    // Logs the block's address and its contents, so a test can check which block was bound as well
    // as what it held at that moment.
    Log("SetConstantBlock", {static_cast<std::int64_t>(stage), slot}, &block, block.bytes);
  }
  void SetTextures(NativeShaderStage stage, std::uint32_t slot, NativeBackendTexture* texture) override {
    CheckTable(stage, slot, "texture");
    // A null texture is accepted and logged as a null object, which is how a test sees a slot
    // being cleared.
    Log("SetTextures", {static_cast<std::int64_t>(stage), slot}, texture);
  }
  void SetSamplers(NativeShaderStage stage, std::uint32_t slot, NativeBackendSampler* sampler) override {
    CheckTable(stage, slot, "sampler");
    Log("SetSamplers", {static_cast<std::int64_t>(stage), slot}, sampler);
  }
  void SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors, NativeBackendRenderTarget* depth) override {
    // Of the color targets just the number is kept. To identify a target in the log, a test has to
    // bind it as depth.
    Log("SetRenderTargets", {static_cast<std::int64_t>(colors.size())}, depth);
  }
  void SetViewport(const NativeBackendViewport& viewport) override {
    Log("SetViewport", {static_cast<std::int64_t>(viewport.width)});
  }
  void SetScissor(const NativeBackendScissor& scissor, bool enabled) override {
    Log("SetScissor", {scissor.right, enabled});
  }
  void ClearColor(NativeBackendRenderTarget& target, const std::array<float, 4>&) override {
    Log("ClearColor", {}, &target);
  }
  void ClearDepthStencil(NativeBackendRenderTarget& target, bool, bool, float, std::uint8_t) override {
    Log("ClearDepthStencil", {}, &target);
  }
  void Draw(std::uint32_t vertex_count, std::uint32_t first_vertex) override {
    PrepareDraw();
    Log("Draw", {vertex_count, first_vertex});
  }
  void DrawIndexed(std::uint32_t index_count, std::uint32_t first_index, std::int32_t base_vertex) override {
    // DrawIndexed(6, 7, 0) is therefore logged as DrawIndexedInstanced with args 6, 1, 7, 0, 0,
    // which puts first_index at args[2].
    DrawIndexedInstanced(index_count, 1, first_index, base_vertex, 0);
  }
  void DrawIndexedInstanced(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                            std::int32_t base_vertex, std::uint32_t first_instance) override {
    PrepareDraw();
    Log("DrawIndexedInstanced", {index_count, instance_count, first_index, base_vertex, first_instance});
  }
  void CopyTexture(NativeBackendTexture& destination, NativeBackendTexture&) override {
    // The copy and the two resolves log their destination; the source cannot be seen in the log.
    Log("CopyTexture", {}, &destination);
  }
  void ReleaseTexture(NativeBackendTexture& texture) override { Log("ReleaseTexture", {}, &texture); }
  void ResolveTarget(NativeBackendTexture& destination, NativeBackendRenderTarget&) override {
    Log("ResolveTarget", {}, &destination);
  }
  void ResolveTexture(NativeBackendTexture& destination, NativeBackendRenderTarget&) override {
    Log("ResolveTexture", {}, &destination);
  }
  void UpdateBuffer(NativeBackendBuffer& buffer, std::uint32_t offset, NativeByteSpan bytes) override {
    Log("UpdateBuffer", {offset}, &buffer, bytes);
  }
  void UpdateTexture(NativeBackendTexture& texture, NativeByteSpan) override { Log("UpdateTexture", {}, &texture); }
  void BeginQuery(NativeBackendQuery& query) override { Log("BeginQuery", {}, &query); }
  void EndQuery(NativeBackendQuery& query) override { Log("EndQuery", {}, &query); }
  void WriteTimestamp(NativeBackendTimestamps& timestamps, std::uint32_t index) override {
    Log("WriteTimestamp", {index}, &timestamps);
  }
  void ResolveTimestamps(NativeBackendTimestamps& timestamps, std::uint32_t first, std::uint32_t count) override {
    Log("ResolveTimestamps", {first, count}, &timestamps);
  }
  // Saves the two values that the blend-factor checks depend on. Neither push nor pop is logged.
  void PushState() override { saved_.push_back({pipeline_, blend_factor_set_}); }
  void PopState() override {
    // back() on an empty vector would be undefined, so an unmatched pop throws instead.
    if (saved_.empty()) throw std::runtime_error("PopState with nothing pushed");
    pipeline_ = saved_.back().pipeline;
    blend_factor_set_ = saved_.back().blend_factor_set;
    saved_.pop_back();
  }
  void RestoreAfterRawPass() override { Log("RestoreAfterRawPass", {}); }

 private:
  struct Saved {
    NativeBackendPipeline* pipeline;
    bool blend_factor_set;
  };

  // The payload is copied because the caller's memory may have changed or gone by the time a test
  // reads the log.
  void Log(const char* op, std::vector<std::int64_t> args, const void* object = nullptr, NativeByteSpan bytes = {}) {
    calls.push_back(FakeCall{op, std::move(args), object, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  }
  void PrepareDraw() {
    // Independent of checks_, and placed ahead of the blend check so that a failing device gives
    // the same text whatever the state.
    if (fail_draws) throw std::runtime_error("fake device lost");
    if (checks_ && pipeline_ != nullptr && pipeline_->UsesBlendFactor() && !blend_factor_set_) {
      throw std::runtime_error("this draw blends against a constant blend factor that was never set");
    }
  }
  void CheckConstants(NativeShaderStage stage, std::uint32_t slot) const {
    if (!checks_) return;
    // Vertex constants have slots 0 and 1 and pixel constants slot 0, so vertex slot 2 throws
    // here. A stage that is neither passes both slot tests and is refused by the last one.
    if (stage == NativeShaderStage::Vertex && slot > 1) {
      throw std::runtime_error("vertex constant slot " + std::to_string(slot) + " is outside the root signature");
    }
    if (stage == NativeShaderStage::Pixel && slot > 0) {
      throw std::runtime_error("pixel constant slot " + std::to_string(slot) + " is outside the root signature");
    }
    if (stage != NativeShaderStage::Vertex && stage != NativeShaderStage::Pixel) {
      throw std::runtime_error("this root signature declares no compute stage");
    }
  }
  void CheckTable(NativeShaderStage stage, std::uint32_t slot, const std::string& what) const {
    if (!checks_) return;
    // Textures and samplers exist for the pixel stage with slots 0 to 7. The word in what goes
    // into the message: slot 8 gives "texture slot 8 is outside the root signature".
    if (stage != NativeShaderStage::Pixel) {
      throw std::runtime_error("this root signature declares no vertex-stage " + what + "s");
    }
    if (slot > 7) throw std::runtime_error(what + " slot " + std::to_string(slot) + " is outside the root signature");
  }

  bool checks_;
  // Not owned. Null until a pipeline is set, and null again after a pop to a state that was saved
  // before that.
  NativeBackendPipeline* pipeline_ = nullptr;
  bool blend_factor_set_ = false;
  std::vector<Saved> saved_;
};

// A parallel recorder over fake device recorders (element 0 the producer's).
struct PacketRig {
  explicit PacketRig(std::uint32_t workers, std::uint32_t worker_minimum = 32, bool checks = false,
                     NativeDrawPacketLimits limits = {}) {
    NativeParallelRecorderConfig config;
    // Runs up to and including workers, as the producer needs a fake too: 2 workers make 3 fakes,
    // with worker 0 at index 1.
    for (std::uint32_t i = 0; i <= workers; ++i) {
      fakes.push_back(std::make_unique<FakeRecorder>(checks));
      // The raw pointer stays good while fakes grows, because the vector moves the unique_ptrs and
      // not the recorders they own.
      config.recorders.push_back(fakes.back().get());
    }
    // Both callbacks capture this, so a rig must stay at the address where it was built for as
    // long as its recorder can call back.
    config.flush = [this](bool reopen) { flushes.push_back(reopen); };
    config.worker_minimum = worker_minimum;
    config.limits = limits;
    // Counts the reports and drops the exception itself; tests see that through what the recorder
    // throws.
    config.failure_stored = [this](std::exception_ptr) { ++failures_stored; };
    recorder = std::make_unique<NativeParallelRecorder>(std::move(config));
  }

  std::size_t WorkerDraws(std::uint32_t worker) const { return fakes[worker + 1]->DrawCount(); }
  // Clears the calls and the flush entries. The failure count and the fakes' own pipeline and
  // blend state stay as they are.
  void ClearLogs() {
    for (auto& fake : fakes) fake->calls.clear();
    flushes.clear();
  }

  std::vector<std::unique_ptr<FakeRecorder>> fakes;
  std::vector<bool> flushes;
  int failures_stored = 0;
  // Declared last so that it is destroyed first, while the fakes it points to and the members its
  // callbacks write to still exist.
  std::unique_ptr<NativeParallelRecorder> recorder;
};

// Constant bytes whose every byte is the seed (plus the position, so
// different seeds give different images).
inline std::vector<std::uint8_t> ConstantImage(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  // The cast keeps the low byte, so values wrap at 256: seed 1 starts with 31, 32, 33, and seed 9
  // starts with 279 - 256 = 23.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i);
  return bytes;
}

}  // namespace qel::native::testing
