/*
 * Drives recorder taps that sit in front of a target recorder and checks two things: that calls
 * reach the target with their arguments, and that the draw-list recorder turns its tracked state
 * into one Entry per draw. LoggingRecorder plays the target and writes calls as text, which
 * ForwardCases pairs with the calls that cause it. The DrawListTapTest fixture joins such a target
 * to a recorder; its tests usually call Begin, set state, draw and then read Records or
 * TrackedState. Begin drops earlier records and the live state, so what a capture should show is
 * set after it.
 */
#include "native_graphics/backend/native_draw_list_recorder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "native_graphics/backend/native_backend_recorder_tap.h"
#include "native_graphics/backend/native_fnv.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {
namespace {

// Has to match the text thrown by both taps character for character, because it is compared with
// EXPECT_STREQ.
constexpr const char* kNoTarget = "native draw list tap has no recorder to forward to";

// The size can be chosen because the recorder writes width and height into an Entry's texture
// list. Tests that don't look at them take the 1 by 1 default.
class FakeTexture final : public NativeBackendTexture {
 public:
  FakeTexture(std::uint32_t width = 1, std::uint32_t height = 1) : width_(width), height_(height) {}
  std::uint32_t Width() const override { return width_; }
  std::uint32_t Height() const override { return height_; }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
};

// Targets are logged and compared by address in these tests, so the size is fixed and there is no
// texture to offer.
class FakeTarget final : public NativeBackendRenderTarget {
 public:
  std::uint32_t Width() const override { return 1; }
  std::uint32_t Height() const override { return 1; }
  NativeBackendTexture* Texture() override { return nullptr; }
};

class FakeBuffer final : public NativeBackendBuffer {
 public:
  std::uint64_t Size() const override { return 256; }
};

// Tests shape what the recorder sees by filling the base class's public fields (shader keys, slot
// masks, patch slot) or by calling SetDescription, so one override is enough here.
class FakePipeline final : public NativeBackendPipeline {
 public:
  bool UsesBlendFactor() const override { return false; }
};

class FakeSampler final : public NativeBackendSampler {};
class FakeQuery final : public NativeBackendQuery {};

class FakeTimestamps final : public NativeBackendTimestamps {
 public:
  std::uint32_t Count() const override { return 4; }
};

// Writes an address as lower-case hex without prefix or leading zeros. The geometry texts expected
// from the recorder are built with it too, so changing the format here breaks those comparisons.
std::string Hex(const void* object) { return fmt::format("{:x}", reinterpret_cast<std::uintptr_t>(object)); }

// Logs every call with its arguments; takes transient vectors' storage as a
// real recorder may, and refuses an unbalanced PopState.
class LoggingRecorder final : public NativeBackendRecorder {
 public:
  // One line per call in order of arrival. Tests compare whole lines, and mostly the whole vector,
  // so an extra call shows up as readily as a missing one.
  std::vector<std::string> log;
  int pushed = 0;

  void SetPipeline(NativeBackendPipeline& pipeline) override { Log("SetPipeline {}", Hex(&pipeline)); }
  void SetConstantPatching(bool enabled, std::uint32_t parameter) override {
    Log("SetConstantPatching {} {}", enabled, parameter);
  }
  void SetPatchHint(bool hint) override { Log("SetPatchHint {}", hint); }
  void SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                       std::uint32_t offset) override {
    Log("SetVertexBuffer {} {} {} {}", slot, Hex(&buffer), stride, offset);
  }
  void SetIndexBuffer(NativeBackendBuffer& buffer, bool indices32, std::uint32_t offset) override {
    Log("SetIndexBuffer {} {} {}", Hex(&buffer), indices32, offset);
  }
  void SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) override {
    Log("SetTransientVertices {} {} {}", slot, bytes.size(), stride);
  }
  void SetTransientVerticesVector(std::uint32_t slot, std::vector<std::uint8_t>& bytes, std::uint32_t stride) override {
    // Logged before the storage goes; afterwards the size would read 0.
    Log("SetTransientVerticesVector {} {} {}", slot, bytes.size(), stride);
    // Swapping with an empty temporary gives up the storage itself, not just the contents, and
    // leaves the caller's vector empty. A tap that forwards to this recorder must be done with the
    // bytes by then.
    std::vector<std::uint8_t>().swap(bytes);
  }
  void SetTopology(NativeBackendTopology topology) override {
    // Enums go into the log as numbers, so LineList reads as 2 and the expected lines hold the
    // digit.
    Log("SetTopology {}", static_cast<std::uint32_t>(topology));
  }
  void SetBlendFactor(float red, float green, float blue, float alpha) override {
    Log("SetBlendFactor {} {} {} {}", red, green, blue, alpha);
  }
  void SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) override {
    Log("SetConstants {} {} {}", static_cast<std::uint32_t>(stage), slot, bytes.size());
  }
  // The forwarding cases expect a block to arrive as SetConstants. This override gives a block
  // that was passed on as a block a line of its own, so the two ways can be told apart.
  void SetConstantBlock(NativeShaderStage stage, std::uint32_t slot, NativeConstantBlock& block) override {
    Log("SetConstantBlock {} {} {}", static_cast<std::uint32_t>(stage), slot, block.bytes.size());
  }
  void SetTextures(NativeShaderStage stage, std::uint32_t slot, NativeBackendTexture* texture) override {
    Log("SetTextures {} {} {}", static_cast<std::uint32_t>(stage), slot, Hex(texture));
  }
  void SetSamplers(NativeShaderStage stage, std::uint32_t slot, NativeBackendSampler* sampler) override {
    Log("SetSamplers {} {} {}", static_cast<std::uint32_t>(stage), slot, Hex(sampler));
  }
  void SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors, NativeBackendRenderTarget* depth) override {
    // Null entries count too: the span {&target, nullptr} is logged as 2.
    Log("SetRenderTargets {} {}", colors.size(), Hex(depth));
  }
  void SetViewport(const NativeBackendViewport& viewport) override {
    Log("SetViewport {} {} {} {} {} {}", viewport.x, viewport.y, viewport.width, viewport.height, viewport.min_depth,
        viewport.max_depth);
  }
  void SetScissor(const NativeBackendScissor& scissor, bool enabled) override {
    Log("SetScissor {} {} {} {} {}", scissor.left, scissor.top, scissor.right, scissor.bottom, enabled);
  }
  void ClearColor(NativeBackendRenderTarget& target, const std::array<float, 4>& color) override {
    Log("ClearColor {} {} {} {} {}", Hex(&target), color[0], color[1], color[2], color[3]);
  }
  void ClearDepthStencil(NativeBackendRenderTarget& target, bool clear_depth, bool clear_stencil, float depth,
                         std::uint8_t stencil) override {
    Log("ClearDepthStencil {} {} {} {} {}", Hex(&target), clear_depth, clear_stencil, depth, stencil);
  }
  void Draw(std::uint32_t vertex_count, std::uint32_t first_vertex) override {
    Log("Draw {} {}", vertex_count, first_vertex);
  }
  void DrawIndexed(std::uint32_t index_count, std::uint32_t first_index, std::int32_t base_vertex) override {
    Log("DrawIndexed {} {} {}", index_count, first_index, base_vertex);
  }
  void DrawIndexedInstanced(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                            std::int32_t base_vertex, std::uint32_t first_instance) override {
    Log("DrawIndexedInstanced {} {} {} {} {}", index_count, instance_count, first_index, base_vertex, first_instance);
  }
  void CopyTexture(NativeBackendTexture& destination, NativeBackendTexture& source) override {
    Log("CopyTexture {} {}", Hex(&destination), Hex(&source));
  }
  void ReleaseTexture(NativeBackendTexture& texture) override { Log("ReleaseTexture {}", Hex(&texture)); }
  void ResolveTarget(NativeBackendTexture& destination, NativeBackendRenderTarget& source) override {
    Log("ResolveTarget {} {}", Hex(&destination), Hex(&source));
  }
  void ResolveTexture(NativeBackendTexture& destination, NativeBackendRenderTarget& source) override {
    Log("ResolveTexture {} {}", Hex(&destination), Hex(&source));
  }
  void UpdateBuffer(NativeBackendBuffer& buffer, std::uint32_t offset, NativeByteSpan bytes) override {
    Log("UpdateBuffer {} {} {}", Hex(&buffer), offset, bytes.size());
  }
  void UpdateTexture(NativeBackendTexture& texture, NativeByteSpan bytes) override {
    Log("UpdateTexture {} {}", Hex(&texture), bytes.size());
  }
  void BeginQuery(NativeBackendQuery& query) override { Log("BeginQuery {}", Hex(&query)); }
  void EndQuery(NativeBackendQuery& query) override { Log("EndQuery {}", Hex(&query)); }
  void WriteTimestamp(NativeBackendTimestamps& timestamps, std::uint32_t index) override {
    Log("WriteTimestamp {} {}", Hex(&timestamps), index);
  }
  void ResolveTimestamps(NativeBackendTimestamps& timestamps, std::uint32_t first, std::uint32_t count) override {
    Log("ResolveTimestamps {} {} {}", Hex(&timestamps), first, count);
  }
  void PushState() override {
    Log("PushState");
    ++pushed;
  }
  void PopState() override {
    // Logged ahead of the check, so a refused call is still the last line of the log.
    Log("PopState");
    if (pushed == 0) throw std::runtime_error("PopState with nothing pushed");
    --pushed;
  }
  // The query itself is logged, then the base class answers. For a recorder at the end of a chain
  // the tests expect that answer to be the recorder itself.
  NativeBackendRecorder& Underlying() override {
    Log("Underlying");
    return NativeBackendRecorder::Underlying();
  }
  void RestoreAfterRawPass() override { Log("RestoreAfterRawPass"); }

 private:
  // The format string is tied to the argument types, so with fmt's compile-time checks a
  // placeholder that doesn't fit its argument fails the build instead of a test run.
  template <typename... Args>
  void Log(fmt::format_string<Args...> format, Args&&... args) {
    log.push_back(fmt::format(format, std::forward<Args>(args)...));
  }
};

// Copies the characters without a terminating zero, so "abc" is 3 bytes and a hash of it covers
// just those.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Objects the forwarding cases pass by reference.
struct Objects {
  FakePipeline pipeline;
  FakeBuffer buffer;
  FakeTexture texture{4, 2};
  FakeTexture other_texture;
  FakeTarget target;
  FakeTarget depth;
  FakeSampler sampler;
  FakeQuery query;
  FakeTimestamps timestamps;
  // Six bytes, the count found in the expected lines. SetTransientVerticesVector lets the target
  // empty this vector, so an Objects instance can't be shared between cases.
  std::vector<std::uint8_t> vertices = Bytes("abcdef");
  // Sixteen bytes, which is the 16 at the end of the expected SetConstants lines.
  NativeConstantBlock block{Bytes("0123456789abcdef"), 0, 0};
  // The null entry checks that a gap in the colour targets doesn't stop or shorten the call.
  std::array<NativeBackendRenderTarget*, 2> colors{&target, nullptr};
};

// One recorder slot under test: call makes the call and expected builds the single line the target
// should log. The line comes from a function because the addresses in it are known only once the
// Objects instance exists.
struct ForwardCase {
  const char* name;
  std::function<void(NativeBackendRecorder&, Objects&)> call;
  std::function<std::string(Objects&)> expected;
};

// Builds the table that both loops over the slots run through, so a new recorder slot needs a row
// here to be covered by them. Numbers within a row mostly differ, so that swapped arguments change
// the line: DrawIndexedInstanced(6, 5, 12, -4, 2) can't be confused with another order.
std::vector<ForwardCase> ForwardCases() {
  using R = NativeBackendRecorder;
  using O = Objects;
  return {
      {"SetPipeline", [](R& r, O& o) { r.SetPipeline(o.pipeline); },
       [](O& o) { return "SetPipeline " + Hex(&o.pipeline); }},
      {"SetConstantPatching", [](R& r, O&) { r.SetConstantPatching(true, 7); },
       [](O&) { return std::string("SetConstantPatching true 7"); }},
      {"SetPatchHint", [](R& r, O&) { r.SetPatchHint(true); }, [](O&) { return std::string("SetPatchHint true"); }},
      {"SetVertexBuffer", [](R& r, O& o) { r.SetVertexBuffer(3, o.buffer, 24, 48); },
       [](O& o) { return "SetVertexBuffer 3 " + Hex(&o.buffer) + " 24 48"; }},
      {"SetIndexBuffer", [](R& r, O& o) { r.SetIndexBuffer(o.buffer, true, 12); },
       [](O& o) { return "SetIndexBuffer " + Hex(&o.buffer) + " true 12"; }},
      {"SetTransientVertices", [](R& r, O& o) { r.SetTransientVertices(2, o.vertices, 3); },
       [](O&) { return std::string("SetTransientVertices 2 6 3"); }},
      {"SetTransientVerticesVector", [](R& r, O& o) { r.SetTransientVerticesVector(2, o.vertices, 3); },
       [](O&) { return std::string("SetTransientVerticesVector 2 6 3"); }},
      {"SetTopology", [](R& r, O&) { r.SetTopology(NativeBackendTopology::LineList); },
       [](O&) { return std::string("SetTopology 2"); }},
      {"SetBlendFactor", [](R& r, O&) { r.SetBlendFactor(0.25f, 0.5f, 0.75f, 1.0f); },
       [](O&) { return std::string("SetBlendFactor 0.25 0.5 0.75 1"); }},
      {"SetConstants", [](R& r, O& o) { r.SetConstants(NativeShaderStage::Pixel, 1, o.block.bytes); },
       [](O&) { return std::string("SetConstants 1 1 16"); }},
      // The shared base body: the block reaches the target as plain constants.
      {"SetConstantBlock", [](R& r, O& o) { r.SetConstantBlock(NativeShaderStage::Vertex, 1, o.block); },
       [](O&) { return std::string("SetConstants 0 1 16"); }},
      {"SetTextures", [](R& r, O& o) { r.SetTextures(NativeShaderStage::Pixel, 5, &o.texture); },
       [](O& o) { return "SetTextures 1 5 " + Hex(&o.texture); }},
      {"SetSamplers", [](R& r, O& o) { r.SetSamplers(NativeShaderStage::Pixel, 6, &o.sampler); },
       [](O& o) { return "SetSamplers 1 6 " + Hex(&o.sampler); }},
      {"SetRenderTargets", [](R& r, O& o) { r.SetRenderTargets(o.colors, &o.depth); },
       [](O& o) { return "SetRenderTargets 2 " + Hex(&o.depth); }},
      {"SetViewport",
       [](R& r, O&) {
         // Logged as "1 2 3 4 0.5 0.75": fmt prints a float in its shortest exact form, and whole
         // values lose their decimals. The other float arguments in the table are likewise exact
         // in binary.
         r.SetViewport({1, 2, 3, 4, 0.5f, 0.75f});
       },
       [](O&) { return std::string("SetViewport 1 2 3 4 0.5 0.75"); }},
      {"SetScissor",
       [](R& r, O&) {
         r.SetScissor({1, 2, 3, 4}, true);
       },
       [](O&) { return std::string("SetScissor 1 2 3 4 true"); }},
      {"ClearColor",
       [](R& r, O& o) {
         r.ClearColor(o.target, {0.0f, 0.25f, 0.5f, 1.0f});
       },
       [](O& o) { return "ClearColor " + Hex(&o.target) + " 0 0.25 0.5 1"; }},
      {"ClearDepthStencil", [](R& r, O& o) { r.ClearDepthStencil(o.depth, true, false, 0.5f, 9); },
       [](O& o) { return "ClearDepthStencil " + Hex(&o.depth) + " true false 0.5 9"; }},
      {"Draw", [](R& r, O&) { r.Draw(3, 6); }, [](O&) { return std::string("Draw 3 6"); }},
      {"DrawIndexed", [](R& r, O&) { r.DrawIndexed(6, 12, -4); },
       [](O&) { return std::string("DrawIndexed 6 12 -4"); }},
      {"DrawIndexedInstanced", [](R& r, O&) { r.DrawIndexedInstanced(6, 5, 12, -4, 2); },
       [](O&) { return std::string("DrawIndexedInstanced 6 5 12 -4 2"); }},
      {"CopyTexture", [](R& r, O& o) { r.CopyTexture(o.texture, o.other_texture); },
       [](O& o) { return "CopyTexture " + Hex(&o.texture) + " " + Hex(&o.other_texture); }},
      {"ReleaseTexture", [](R& r, O& o) { r.ReleaseTexture(o.texture); },
       [](O& o) { return "ReleaseTexture " + Hex(&o.texture); }},
      {"ResolveTarget", [](R& r, O& o) { r.ResolveTarget(o.texture, o.target); },
       [](O& o) { return "ResolveTarget " + Hex(&o.texture) + " " + Hex(&o.target); }},
      {"ResolveTexture", [](R& r, O& o) { r.ResolveTexture(o.texture, o.target); },
       [](O& o) { return "ResolveTexture " + Hex(&o.texture) + " " + Hex(&o.target); }},
      {"UpdateBuffer", [](R& r, O& o) { r.UpdateBuffer(o.buffer, 8, o.vertices); },
       [](O& o) { return "UpdateBuffer " + Hex(&o.buffer) + " 8 6"; }},
      {"UpdateTexture", [](R& r, O& o) { r.UpdateTexture(o.texture, o.vertices); },
       [](O& o) { return "UpdateTexture " + Hex(&o.texture) + " 6"; }},
      {"BeginQuery", [](R& r, O& o) { r.BeginQuery(o.query); }, [](O& o) { return "BeginQuery " + Hex(&o.query); }},
      {"EndQuery", [](R& r, O& o) { r.EndQuery(o.query); }, [](O& o) { return "EndQuery " + Hex(&o.query); }},
      {"WriteTimestamp", [](R& r, O& o) { r.WriteTimestamp(o.timestamps, 3); },
       [](O& o) { return "WriteTimestamp " + Hex(&o.timestamps) + " 3"; }},
      {"ResolveTimestamps", [](R& r, O& o) { r.ResolveTimestamps(o.timestamps, 1, 2); },
       [](O& o) { return "ResolveTimestamps " + Hex(&o.timestamps) + " 1 2"; }},
      {"PushState", [](R& r, O&) { r.PushState(); }, [](O&) { return std::string("PushState"); }},
      {"PopState", [](R& r, O&) { r.PopState(); }, [](O&) { return std::string("PopState"); }},
      {"Underlying", [](R& r, O&) { r.Underlying(); }, [](O&) { return std::string("Underlying"); }},
      {"RestoreAfterRawPass", [](R& r, O&) { r.RestoreAfterRawPass(); },
       [](O&) { return std::string("RestoreAfterRawPass"); }},
  };
}

// Both the bare forwarding tap and the draw-list recorder (capturing, so
// its own work runs too) hand every slot to the target unchanged.
TEST(NativeDrawListRecorderTest, ForwardsEverySlotWithItsArguments) {
  // False runs the bare forwarding tap, true the draw-list recorder.
  for (bool draw_list : {false, true}) {
    for (const ForwardCase& c : ForwardCases()) {
      SCOPED_TRACE(fmt::format("{} draw_list={}", c.name, draw_list));
      Objects objects;
      LoggingRecorder target;
      // The PopState case makes no push of its own, and the target throws at a count of zero. One
      // open push lets that lone call through; the other cases aren't affected by it.
      target.pushed = 1;
      NativeForwardingRecorderTap plain;
      NativeDrawListRecorder recorder;
      recorder.Begin("forward");
      // The cast gives both branches the same base type, so the reference binds to the chosen tap
      // itself. Without it the two unrelated types would have no common result.
      NativeBackendRecorderTap& tap = draw_list ? static_cast<NativeBackendRecorderTap&>(recorder) : plain;
      tap.SetTarget(&target);
      c.call(tap, objects);
      // A log with exactly one line also rules out that the recorder sends calls of its own while
      // capturing.
      EXPECT_EQ(target.log, std::vector<std::string>{c.expected(objects)});
    }
  }
}

TEST(NativeDrawListRecorderTest, EverySlotWithoutATargetThrows) {
  for (bool draw_list : {false, true}) {
    for (const ForwardCase& c : ForwardCases()) {
      SCOPED_TRACE(fmt::format("{} draw_list={}", c.name, draw_list));
      Objects objects;
      NativeForwardingRecorderTap plain;
      NativeDrawListRecorder recorder;
      recorder.Begin("no target");
      NativeBackendRecorderTap& tap = draw_list ? static_cast<NativeBackendRecorderTap&>(recorder) : plain;
      try {
        // The PopState case runs with nothing pushed, and a missing target is still what must be
        // reported.
        c.call(tap, objects);
        // Reached only if the call returned normally. ADD_FAILURE notes the failure without
        // leaving the loop, so the remaining slots are still tried.
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), kNoTarget);
      }
    }
  }
}

TEST(NativeDrawListRecorderTest, SetTargetForwardsNothingAndNullUnsetsIt) {
  LoggingRecorder target;
  NativeDrawListRecorder tap;
  tap.SetTarget(&target);
  EXPECT_TRUE(target.log.empty());
  EXPECT_EQ(tap.Target(), &target);
  // Null puts the tap back to its starting condition, where a forwarded call throws. The former
  // target must see nothing of the draw that follows.
  tap.SetTarget(nullptr);
  EXPECT_THROW(tap.Draw(3, 0), std::runtime_error);
  EXPECT_TRUE(target.log.empty());
}

TEST(NativeDrawListRecorderTest, UnderlyingSeesThroughEveryTap) {
  LoggingRecorder device;
  NativeForwardingRecorderTap inner;
  NativeDrawListRecorder outer;
  inner.SetTarget(&device);
  // The chain is outer, inner, device. A lookup that stopped at the next link would return inner
  // here, so Underlying has to be passed on by each tap.
  outer.SetTarget(&inner);
  EXPECT_EQ(&inner.Underlying(), &device);
  EXPECT_EQ(&outer.Underlying(), &device);
}

TEST(NativeDrawListRecorderTest, WorkIsDoneBeforeAMissingTargetThrows) {
  FakePipeline pipeline;
  NativeDrawListRecorder tap;
  tap.Begin("orphan");
  // The recorder updates its own state first and forwards last, so the exception arrives after the
  // work. The draw that throws is therefore already in Records, with the pipeline and topology
  // from two calls that threw as well.
  EXPECT_THROW(tap.SetPipeline(pipeline), std::runtime_error);
  EXPECT_THROW(tap.SetTopology(NativeBackendTopology::PointList), std::runtime_error);
  EXPECT_THROW(tap.Draw(3, 0), std::runtime_error);
  ASSERT_EQ(tap.Records().size(), 1u);
  // PointList is stored as 3.
  EXPECT_EQ(tap.Records()[0].topology, 3u);
  EXPECT_EQ(tap.Records()[0].pipeline, reinterpret_cast<std::uintptr_t>(&pipeline));
}

// Gives each test a fresh recorder joined to a fresh logging target. The target is declared first,
// so it is built before the recorder that points to it and destroyed after it.
class DrawListTapTest : public ::testing::Test {
 protected:
  void SetUp() override { tap.SetTarget(&target); }

  // Expects exactly one record and returns a reference to it. Read the entry before the next
  // Begin, Take or draw changes the list. EXPECT_EQ doesn't stop on a wrong count, but at(0)
  // throws on an empty list, so nothing is read past the end.
  const NativeDrawListRecorder::Entry& Only() {
    EXPECT_EQ(tap.Records().size(), 1u);
    return tap.Records().at(0);
  }

  LoggingRecorder target;
  NativeDrawListRecorder tap;
};

TEST_F(DrawListTapTest, RecordsTheDrawNumbersOfEachKind) {
  struct Case {
    const char* name;
    std::function<void(NativeBackendRecorder&)> draw;
    // The kind is 0 for Draw, 1 for DrawIndexed and 2 for DrawIndexedInstanced. The first two are
    // recorded as one instance starting at instance 0, and Draw has a base of 0, so readers of an
    // entry need no special case.
    std::uint32_t kind, count, first, instances, first_instance;
    std::int32_t base;
  };
  const Case cases[] = {
      {"draw", [](NativeBackendRecorder& r) { r.Draw(30, 6); }, 0, 30, 6, 1, 0, 0},
      {"indexed", [](NativeBackendRecorder& r) { r.DrawIndexed(36, 12, -5); }, 1, 36, 12, 1, 0, -5},
      {"instanced", [](NativeBackendRecorder& r) { r.DrawIndexedInstanced(36, 7, 12, 9, 3); }, 2, 36, 12, 7, 3, 9},
  };
  tap.Begin("kinds");
  // One capture covers the three draws, so the entry index i has to count 0, 1, 2 in call order.
  for (const Case& c : cases) c.draw(tap);
  // A wrong count ends the test here, since the loop below indexes Records by case number.
  ASSERT_EQ(tap.Records().size(), std::size(cases));
  for (std::uint32_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    const NativeDrawListRecorder::Entry& entry = tap.Records()[n];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entry.i, n);
    EXPECT_EQ(entry.label, "kinds");
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_EQ(entry.count, c.count);
    EXPECT_EQ(entry.first, c.first);
    EXPECT_EQ(entry.instances, c.instances);
    EXPECT_EQ(entry.first_instance, c.first_instance);
    EXPECT_EQ(entry.base, c.base);
  }
}

TEST_F(DrawListTapTest, RecordsPipelineSummaryAndTrackedState) {
  NativeBackendPipelineDesc desc;
  desc.vertex_shader_key = 11;
  desc.pixel_shader_key = 22;
  desc.input_layout_key = 33;
  desc.render_state = {1, 2, 3, 4, 15, 1};
  // Differs from the TriangleList, stored as 0, that is set on the recorder further down, so the
  // entry reveals which of the two it took.
  desc.topology = 1;
  desc.render_target_count = 2;
  desc.render_target_formats = {28, 10};
  desc.depth_format = 40;
  desc.sample_count = 4;
  FakePipeline pipeline;
  pipeline.SetDescription(desc);
  FakeTexture texture(64, 32);
  FakeSampler sampler;
  FakeTarget color, depth;
  // Nulls on both sides of the real target check that the entry keeps length and positions instead
  // of packing the list.
  std::array<NativeBackendRenderTarget*, 3> colors{nullptr, &color, nullptr};

  tap.Begin("scene");
  tap.SetPipeline(pipeline);
  tap.SetTopology(NativeBackendTopology::TriangleList);
  tap.SetTextures(NativeShaderStage::Pixel, 3, &texture);
  // 15 is the highest tracked slot, so this sampler must still appear in the entry.
  tap.SetSamplers(NativeShaderStage::Vertex, 15, &sampler);
  tap.SetTextures(NativeShaderStage::Pixel, 16, &texture);  // outside the tracked slots
  tap.SetRenderTargets(colors, &depth);
  tap.SetViewport({1.0f, 2.0f, 640.0f, 480.0f, 0.25f, 0.75f});
  tap.SetScissor({5, 6, 7, 8}, true);
  tap.SetBlendFactor(0.1f, 0.2f, 0.3f, 0.4f);
  tap.Draw(3, 0);

  const NativeDrawListRecorder::Entry& entry = Only();
  // A described pipeline is identified by a hash of its description, so two pipeline objects with
  // equal descriptions get the same identity. Without a description the address is used.
  EXPECT_EQ(entry.pipeline, NativePipelineDescriptionHash(desc));
  EXPECT_EQ(entry.vs, 11u);
  EXPECT_EQ(entry.ps, 22u);
  EXPECT_EQ(entry.layout, 33u);
  EXPECT_EQ(entry.topology, 0u) << "the tracked topology, not the pipeline's";
  EXPECT_TRUE(entry.has_state);
  EXPECT_EQ(entry.state, (std::array<std::uint32_t, 6>{1, 2, 3, 4, 15, 1}));
  // Begins with the target count 2, the first colour format 28, the depth format 40 and the sample
  // count 4. The second colour format, 10, doesn't appear.
  EXPECT_EQ(entry.format, (std::array<std::uint32_t, 5>{2, 28, 40, 4, 1}));
  // The bind at slot 3 is the only one listed; the one at slot 16 leaves no trace.
  ASSERT_EQ(entry.textures.size(), 1u);
  EXPECT_EQ(entry.textures[0].stage, 1u);
  EXPECT_EQ(entry.textures[0].slot, 3u);
  EXPECT_EQ(entry.textures[0].id, &texture);
  EXPECT_EQ(entry.textures[0].w, 64u);
  EXPECT_EQ(entry.textures[0].h, 32u);
  ASSERT_EQ(entry.samplers.size(), 1u);
  EXPECT_EQ(entry.samplers[0].stage, 0u);
  EXPECT_EQ(entry.samplers[0].slot, 15u);
  EXPECT_EQ(entry.samplers[0].id, &sampler);
  EXPECT_EQ(entry.targets, (std::vector<NativeBackendRenderTarget*>{nullptr, &color, nullptr}));
  EXPECT_EQ(entry.depth, &depth);
  EXPECT_EQ(entry.viewport, (std::array<float, 6>{1.0f, 2.0f, 640.0f, 480.0f, 0.25f, 0.75f}));
  EXPECT_EQ(entry.blend, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_TRUE(entry.has_blend);
  EXPECT_EQ(entry.scissor, (std::array<std::int32_t, 4>{5, 6, 7, 8}));
  EXPECT_TRUE(entry.has_scissor);
  // This pipeline has no valid slot masks and no instanced variant, so the lists above are
  // unfiltered and no world block is taken.
  EXPECT_FALSE(entry.reflected);
  EXPECT_FALSE(entry.has_world);
}

TEST_F(DrawListTapTest, PipelineWithoutSummaryIsKnownByItsAddress) {
  FakePipeline pipeline;
  // Set directly on the pipeline, with no description, and the key still has to reach the entry as
  // vs.
  pipeline.vertex_shader_key = 5;
  tap.Begin("raw");
  tap.SetPipeline(pipeline);
  // The rectangle comes with the scissor disabled, so the entry must show zeros and not 5, 6, 7,
  // 8.
  tap.SetScissor({5, 6, 7, 8}, false);
  tap.Draw(3, 0);
  const NativeDrawListRecorder::Entry& entry = Only();
  EXPECT_EQ(entry.pipeline, reinterpret_cast<std::uintptr_t>(&pipeline));
  EXPECT_EQ(entry.vs, 5u);
  EXPECT_FALSE(entry.has_state);
  EXPECT_EQ(entry.state, (std::array<std::uint32_t, 6>{}));
  EXPECT_EQ(entry.format, (std::array<std::uint32_t, 5>{}));
  EXPECT_EQ(entry.scissor, (std::array<std::int32_t, 4>{}));
  EXPECT_FALSE(entry.has_scissor);
}

TEST_F(DrawListTapTest, NoPipelineLeavesIdentitiesZero) {
  tap.Begin("bare");
  tap.Draw(3, 0);
  const NativeDrawListRecorder::Entry& entry = Only();
  EXPECT_EQ(entry.pipeline, 0u);
  EXPECT_EQ(entry.vs, 0u);
  EXPECT_FALSE(entry.has_blend);
  // With no constants to fold in, the hash stays at the start value of 64-bit FNV-1a. Zero would
  // be wrong here.
  EXPECT_EQ(entry.constant_hash, 0xCBF29CE484222325ull);
}

// Pins the text format. A buffer reads slot=b:address+offset/stride, a transient stream
// slot=t:hash:size/stride, and the index buffer i:address+offset/flag, where the flag tells 32-bit
// indices. Parts are joined by one space, streams by slot and the index part last.
// SetVertexBuffer(0, buffer, 32, 64) gives "+64/32": the call has the stride first, the text the
// offset.
TEST_F(DrawListTapTest, GeometryTextNamesStreamsAndIndices) {
  FakeBuffer vertex_buffer, index_buffer;
  const std::string vb = Hex(&vertex_buffer);
  const std::string ib = Hex(&index_buffer);
  // A single byte whose 64-bit FNV-1a hash is af63dc4c8601ec8c, the value in the expected texts.
  const std::vector<std::uint8_t> a = Bytes("a");
  // One byte over the limit for keeping a stream's bytes, while the vector of 4096 below is just
  // within it. Both are hashed over their full length; only the copy is dropped for the longer
  // one.
  const std::vector<std::uint8_t> big(4097, 7);
  const std::vector<std::uint8_t> edge(4096, 9);
  struct Case {
    const char* name;
    // Decides whether transient bytes are copied into the entry. The geometry text doesn't depend
    // on it: the same one-byte upload reads the same with it on or off.
    bool capture_bytes;
    std::function<void(NativeBackendRecorder&)> setup;
    // Chooses DrawIndexed over Draw. A bound index buffer is named only for an indexed draw.
    bool indexed;
    std::string geometry;
    // Slots for which the entry should hold a copy of the bytes, in list order.
    std::vector<std::uint32_t> vertex_slots;
  };
  const Case cases[] = {
      {"buffer and indices",
       false,
       [&](NativeBackendRecorder& r) {
         r.SetVertexBuffer(0, vertex_buffer, 32, 64);
         r.SetIndexBuffer(index_buffer, false, 6);
       },
       true,
       "0=b:" + vb + "+64/32 i:" + ib + "+6/false",
       {}},
      {"non-indexed hides the index text",
       false,
       [&](NativeBackendRecorder& r) {
         r.SetVertexBuffer(1, vertex_buffer, 16, 0);
         r.SetIndexBuffer(index_buffer, true, 0);
       },
       false,
       "1=b:" + vb + "+0/16",
       {}},
      {"indexed without index text",
       false,
       [&](NativeBackendRecorder& r) { r.SetVertexBuffer(2, vertex_buffer, 8, 4); },
       true,
       "2=b:" + vb + "+4/8",
       {}},
      {"index text alone",
       false,
       [&](NativeBackendRecorder& r) { r.SetIndexBuffer(index_buffer, true, 2); },
       true,
       "i:" + ib + "+2/true",
       {}},
      {"slot 16 is ignored",
       false,
       [&](NativeBackendRecorder& r) { r.SetVertexBuffer(16, vertex_buffer, 8, 0); },
       false,
       "",
       {}},
      {"transient with bytes",
       true,
       [&](NativeBackendRecorder& r) { r.SetTransientVertices(3, a, 4); },
       false,
       "3=t:af63dc4c8601ec8c:1/4",
       {3}},
      {"transient without capture bytes",
       false,
       [&](NativeBackendRecorder& r) { r.SetTransientVertices(3, a, 4); },
       false,
       "3=t:af63dc4c8601ec8c:1/4",
       {}},
      {"4096 bytes are kept",
       true,
       [&](NativeBackendRecorder& r) { r.SetTransientVertices(0, edge, 4); },
       false,
       fmt::format("0=t:{:016x}:4096/4", Fnv1a64(edge)),
       {0}},
      {"4097 bytes are not kept",
       true,
       [&](NativeBackendRecorder& r) { r.SetTransientVertices(0, big, 4); },
       false,
       fmt::format("0=t:{:016x}:4097/4", Fnv1a64(big)),
       {}},
      {"buffer after transient drops the bytes",
       true,
       [&](NativeBackendRecorder& r) {
         // Both calls use slot 4, and the later one wins. The bytes kept for the transient stream
         // must go along with its text, or the entry would pair a buffer with data that isn't its
         // own.
         r.SetTransientVertices(4, a, 4);
         r.SetVertexBuffer(4, vertex_buffer, 12, 0);
       },
       false,
       "4=b:" + vb + "+0/12",
       {}},
      {"transient slot 16 is ignored",
       true,
       [&](NativeBackendRecorder& r) { r.SetTransientVertices(16, a, 4); },
       false,
       "",
       {}},
      {"streams in slot order",
       true,
       [&](NativeBackendRecorder& r) {
         // Set in the order 15, 0 and expected in the order 0, 15, so the text doesn't depend on
         // call order.
         r.SetTransientVertices(15, a, 2);
         r.SetVertexBuffer(0, vertex_buffer, 4, 0);
       },
       false,
       "0=b:" + vb + "+0/4 15=t:af63dc4c8601ec8c:1/2",
       {15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tap.SetCaptureBytes(c.capture_bytes);
    // Begin clears the previous case's streams, index text and records. That is why each case can
    // expect its own text alone and exactly one record.
    tap.Begin(c.name);
    c.setup(tap);
    if (c.indexed) {
      tap.DrawIndexed(3, 0, 0);
    } else {
      tap.Draw(3, 0);
    }
    const NativeDrawListRecorder::Entry& entry = Only();
    EXPECT_EQ(entry.geometry, c.geometry);
    std::vector<std::uint32_t> slots;
    for (const auto& capture : entry.vertices) slots.push_back(capture.slot);
    EXPECT_EQ(slots, c.vertex_slots);
  }
}

TEST_F(DrawListTapTest, VectorUploadIsHashedBeforeTheTargetTakesIt) {
  tap.SetCaptureBytes(true);
  tap.Begin("vector");
  std::vector<std::uint8_t> bytes = Bytes("a");
  // The recorder must hash and copy before it forwards, because the target swaps the storage away.
  // Forwarding first would leave zero bytes to hash and an empty copy in the entry.
  tap.SetTransientVerticesVector(1, bytes, 4);
  EXPECT_TRUE(bytes.empty()) << "the fake target took the storage";
  tap.Draw(3, 0);
  const NativeDrawListRecorder::Entry& entry = Only();
  EXPECT_EQ(entry.geometry, "1=t:af63dc4c8601ec8c:1/4");
  ASSERT_EQ(entry.vertices.size(), 1u);
  // The recorder's own copy, unaffected by the vector that is now empty.
  EXPECT_EQ(entry.vertices[0].data, Bytes("a"));
  EXPECT_EQ(target.log, (std::vector<std::string>{"SetTransientVerticesVector 1 1 4", "Draw 3 0"}));
}

TEST_F(DrawListTapTest, TransientUploadsOutsideACaptureKeepThePreviousStream) {
  FakeBuffer buffer;
  // There is no Begin in this test. A bound buffer is tracked even so, but a transient upload is
  // not hashed outside a capture, and slot 0 keeps the buffer's text. Both calls are still
  // forwarded, hence two log lines.
  tap.SetVertexBuffer(0, buffer, 8, 0);
  tap.SetTransientVertices(0, Bytes("a"), 4);
  EXPECT_EQ(tap.TrackedState().stream_texts[0], "b:" + Hex(&buffer) + "+0/8");
  EXPECT_EQ(target.log.size(), 2u);
}

TEST_F(DrawListTapTest, ConstantHashDependsOnBytesStageAndSlotOnly) {
  const std::vector<std::uint8_t> abc = Bytes("abc");
  const std::vector<std::uint8_t> a = Bytes("a");
  FakePipeline first_pipeline, second_pipeline;
  FakeTexture texture;
  struct Case {
    const char* name;
    std::function<void(NativeBackendRecorder&)> setup;
    std::uint64_t constant_hash;
  };
  const Case cases[] = {
      {"one constant", [&](NativeBackendRecorder& r) { r.SetConstants(NativeShaderStage::Vertex, 1, abc); },
       0x96AC193881870169ull},
      {"same bytes, other pipeline and textures",
       [&](NativeBackendRecorder& r) {
         // Replaces the pipeline set by the loop. Neither this nor the texture may move the hash,
         // so the expected value is that of the first case.
         r.SetPipeline(second_pipeline);
         r.SetTextures(NativeShaderStage::Pixel, 0, &texture);
         r.SetConstants(NativeShaderStage::Vertex, 1, abc);
       },
       0x96AC193881870169ull},
      {"two constants in list order",
       [&](NativeBackendRecorder& r) {
         // Both constants go into one hash, so the extra pixel constant has to change the value of
         // the first case.
         r.SetConstants(NativeShaderStage::Pixel, 0, a);
         r.SetConstants(NativeShaderStage::Vertex, 1, abc);
       },
       0x7F0015D871801BC1ull},
      {"a constant block counts as constants",
       [&](NativeBackendRecorder& r) {
         // Same bytes, stage and slot as the first case, so the same hash is due: the block ends
         // up as a plain SetConstants call before it is tracked.
         NativeConstantBlock block{abc, 0, 0};
         r.SetConstantBlock(NativeShaderStage::Vertex, 1, block);
       },
       0x96AC193881870169ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tap.Begin(c.name);
    tap.SetPipeline(first_pipeline);
    c.setup(tap);
    tap.Draw(3, 0);
    EXPECT_EQ(Only().constant_hash, c.constant_hash);
  }

  // Only the slot differs from the first case, 2 in place of 1, and that alone has to change the
  // hash.
  tap.Begin("other slot");
  tap.SetConstants(NativeShaderStage::Vertex, 2, abc);
  tap.Draw(3, 0);
  EXPECT_NE(Only().constant_hash, 0x96AC193881870169ull);
}

TEST_F(DrawListTapTest, ConstantsAreTrackedOnlyWhileCapturingAndCopiedOnRequest) {
  const std::vector<std::uint8_t> abc = Bytes("abc");
  // Comes before any Begin, so nothing is stored. Pipeline, textures and samplers are tracked at
  // all times; constants are not.
  tap.SetConstants(NativeShaderStage::Vertex, 0, abc);
  EXPECT_FALSE(tap.TrackedState().constants[0][0].set);

  for (bool capture_bytes : {false, true}) {
    SCOPED_TRACE(capture_bytes);
    tap.SetCaptureBytes(capture_bytes);
    tap.Begin("constants");
    // Compute is stage 2 and 15 is the last tracked slot. The second call, at 16, must leave
    // nothing, which is why the entry holds one constant.
    tap.SetConstants(NativeShaderStage::Compute, 15, abc);
    tap.SetConstants(NativeShaderStage::Compute, 16, abc);
    EXPECT_EQ(tap.TrackedState().constants[2][15].bytes, abc) << "the state always keeps the bytes";
    tap.Draw(3, 0);
    const NativeDrawListRecorder::Entry& entry = Only();
    ASSERT_EQ(entry.constants.size(), 1u);
    EXPECT_EQ(entry.constants[0].stage, 2u);
    EXPECT_EQ(entry.constants[0].slot, 15u);
    // Here bytes is a size and data is the copy. The size and hash are filled in either way; the
    // copy is there only when capture of bytes is on.
    EXPECT_EQ(entry.constants[0].bytes, 3u);
    // The 64-bit FNV-1a hash of "abc" alone. Stage and slot enter the combined constant_hash, not
    // this one.
    EXPECT_EQ(entry.constants[0].hash, 0xE71FA2190541574Bull);
    EXPECT_EQ(entry.constants[0].data, capture_bytes ? abc : std::vector<std::uint8_t>{});
  }
}

TEST_F(DrawListTapTest, ReflectionResultsFilterTheLists) {
  FakeTexture texture;
  FakeSampler sampler;
  const std::vector<std::uint8_t> bytes = Bytes("k");
  struct Case {
    const char* name;
    // When false, the masks are not consulted and everything bound is listed. When true, a mask of
    // 0 means that the shader uses nothing, so nothing is listed.
    bool masks_valid;
    // Bit n stands for slot n. In the "masks pick slots" case, 0b100 for vertex constants and
    // 0b010 for pixel constants leave the constants (0, 2) and (1, 1).
    std::uint32_t vertex_constants, pixel_constants, pixel_textures, pixel_samplers;
    // Pairs of stage and slot in the order the entry should list them.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> textures, samplers, constants;
  };
  // Bound everywhere: textures, samplers and constants at stages 0 to 2,
  // slots 1 and 2.
  const Case cases[] = {
      {"no reflection lists everything",
       false,
       0,
       0,
       0,
       0,
       {{0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 1}, {2, 2}},
       {{0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 1}, {2, 2}},
       {{0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 1}, {2, 2}}},
      {"empty masks list nothing", true, 0, 0, 0, 0, {}, {}, {}},
      {"masks pick slots", true, 0b100, 0b010, 0b010, 0b100, {{1, 1}}, {{1, 2}}, {{0, 2}, {1, 1}}},
      {"all bits still skip other stages",
       true,
       ~0u,
       ~0u,
       ~0u,
       ~0u,
       {{1, 1}, {1, 2}},
       {{1, 1}, {1, 2}},
       {{0, 1}, {0, 2}, {1, 1}, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePipeline pipeline;
    // Valid masks cover vertex constants and pixel constants, textures and samplers. Whatever has
    // no mask is left out, so vertex textures, vertex samplers and the whole compute stage vanish
    // even with all bits set.
    pipeline.slot_masks_valid = c.masks_valid;
    pipeline.vertex_constant_mask = c.vertex_constants;
    pipeline.pixel_constant_mask = c.pixel_constants;
    pipeline.pixel_texture_mask = c.pixel_textures;
    pipeline.pixel_sampler_mask = c.pixel_samplers;
    tap.Begin(c.name);
    tap.SetPipeline(pipeline);
    // Makes the same 18 binds for each case (3 stages, 2 slots, 3 kinds), so differences between
    // entries come from the masks alone.
    for (auto stage : {NativeShaderStage::Vertex, NativeShaderStage::Pixel, NativeShaderStage::Compute}) {
      for (std::uint32_t slot : {1u, 2u}) {
        tap.SetTextures(stage, slot, &texture);
        tap.SetSamplers(stage, slot, &sampler);
        tap.SetConstants(stage, slot, bytes);
      }
    }
    tap.Draw(3, 0);
    const NativeDrawListRecorder::Entry& entry = Only();
    EXPECT_EQ(entry.reflected, c.masks_valid);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> textures, samplers, constants;
    for (const auto& use : entry.textures) textures.emplace_back(use.stage, use.slot);
    for (const auto& use : entry.samplers) samplers.emplace_back(use.stage, use.slot);
    for (const auto& use : entry.constants) constants.emplace_back(use.stage, use.slot);
    EXPECT_EQ(textures, c.textures);
    EXPECT_EQ(samplers, c.samplers);
    EXPECT_EQ(constants, c.constants);
  }
}

TEST_F(DrawListTapTest, WorldBlockComesFromThePatchedVertexConstants) {
  // 80 bytes ahead of a block of 16 floats, 64 bytes long. The block ends exactly at byte 144, the
  // end of the data.
  std::vector<std::uint8_t> constants(80 + 64);
  std::array<float, 16> world{};
  // Gives 0.5 to 15.5. The values are distinct and none is zero, so a shifted block or a missing
  // one can't pass for the right one.
  for (std::size_t n = 0; n < world.size(); ++n) world[n] = static_cast<float>(n) + 0.5f;
  std::memcpy(constants.data() + 80, world.data(), sizeof(world));
  FakePipeline variant;
  struct Case {
    const char* name;
    bool has_variant;
    // The first two belong to the pipeline and say where the block is looked for; constant_slot is
    // where the test puts the bytes. In the "slot not set" case they disagree, 3 against 2.
    std::uint32_t patch_slot, patch_offset, constant_slot;
    std::size_t byte_count;
    bool has_world;
  };
  // A block is found only with an instanced variant, a patch slot of at most 15 that holds
  // constants, and 64 bytes from the offset on. 80 + 64 = 144 fits into 144 bytes but not into
  // 143. In 32 bits, 0xFFFFFFF0 + 64 wraps round to 48, which would seem to fit, so the bounds
  // check must not add in that width.
  const Case cases[] = {
      {"found", true, 2, 80, 2, 144, true},
      {"no instanced variant", false, 2, 80, 2, 144, false},
      {"patch slot past 15", true, 16, 80, 2, 144, false},
      {"slot not set", true, 3, 80, 2, 144, false},
      {"one byte short", true, 2, 80, 2, 143, false},
      {"offset near 2^32 does not wrap", true, 2, 0xFFFFFFF0u, 2, 144, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePipeline pipeline;
    pipeline.instanced_variant = c.has_variant ? &variant : nullptr;
    pipeline.patch_slot = c.patch_slot;
    pipeline.patch_offset = c.patch_offset;
    tap.Begin(c.name);
    tap.SetPipeline(pipeline);
    // The span is cut to the case's length while the vector keeps its 144 bytes, so the recorder
    // has to go by the span.
    tap.SetConstants(NativeShaderStage::Vertex, c.constant_slot, NativeByteSpan(constants.data(), c.byte_count));
    tap.Draw(3, 0);
    const NativeDrawListRecorder::Entry& entry = Only();
    EXPECT_EQ(entry.has_world, c.has_world);
    // Without a block the entry holds zeros, not the matrix left over from an earlier case.
    EXPECT_EQ(entry.world, (c.has_world ? world : std::array<float, 16>{}));
  }
}

TEST_F(DrawListTapTest, DrawsAreRecordedOnlyWhileCapturingOnTheOwnerThread) {
  tap.Draw(3, 0);
  EXPECT_TRUE(tap.Records().empty()) << "outside a capture";

  tap.Begin("owner");
  EXPECT_EQ(tap.OwnerThread(), NativeDrawListRecorder::CallingThreadId());
  // A draw from a thread that doesn't own the capture is forwarded, as "Draw 4 0" in the log
  // shows, but not recorded. The join comes before Records is read, so the two threads never use
  // the recorder at the same time.
  std::thread other([&] {
    EXPECT_NE(NativeDrawListRecorder::CallingThreadId(), tap.OwnerThread());
    tap.Draw(4, 0);
  });
  other.join();
  EXPECT_TRUE(tap.Records().empty()) << "another thread";
  tap.Draw(5, 0);
  ASSERT_EQ(tap.Records().size(), 1u);
  EXPECT_EQ(tap.Records()[0].count, 5u);
  EXPECT_EQ(target.log, (std::vector<std::string>{"Draw 3 0", "Draw 4 0", "Draw 5 0"}));

  // Begin makes the calling thread the owner. Draw 6 is therefore recorded and draw 7, back on the
  // main thread, is not. The temporary thread is joined within the statement, before the main
  // thread goes on.
  std::thread([&] {
    tap.Begin("moved");
    tap.Draw(6, 0);
  }).join();
  // Still one record, because this Begin dropped the entry of draw 5.
  ASSERT_EQ(tap.Records().size(), 1u);
  EXPECT_EQ(tap.Records()[0].label, "moved");
  tap.Draw(7, 0);
  EXPECT_EQ(tap.Records().size(), 1u) << "the owner moved with Begin";
}

TEST_F(DrawListTapTest, TakeEndsTheCaptureAndHandsTheRecordsOver) {
  tap.Begin("first");
  tap.Draw(3, 0);
  tap.Draw(6, 0);
  // The caller now owns the entries. The recorder is left with an empty list and no open capture,
  // so the later draw of 9 vertices is not recorded.
  std::vector<NativeDrawListRecorder::Entry> taken = tap.Take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[1].i, 1u);
  EXPECT_FALSE(tap.Capturing());
  EXPECT_TRUE(tap.Records().empty());
  tap.Draw(9, 0);
  EXPECT_TRUE(tap.Records().empty());
  // A second Take has nothing to hand over and returns an empty list; it doesn't need an open
  // capture.
  EXPECT_TRUE(tap.Take().empty());
}

TEST_F(DrawListTapTest, BeginKeepsTheStateStackAndResetStateEmptiesIt) {
  FakePipeline pipeline;
  tap.SetPipeline(pipeline);
  tap.PushState();
  // Begin clears the live state but not the saved copies. A PopState during the capture can thus
  // still close a push made before it and bring the older pipeline back.
  tap.Begin("keep");
  EXPECT_EQ(tap.TrackedState().pipeline, nullptr);
  EXPECT_EQ(tap.StateStackDepth(), 1u);
  tap.PopState();
  EXPECT_EQ(tap.TrackedState().pipeline, &pipeline) << "the state saved before Begin";

  tap.SetPipeline(pipeline);
  tap.PushState();
  tap.Draw(3, 0);
  // Works on the opposite side from Begin: live state and saved copies go, while the capture, its
  // label and the recorded draw stay.
  tap.ResetState();
  EXPECT_EQ(tap.TrackedState().pipeline, nullptr);
  EXPECT_EQ(tap.StateStackDepth(), 0u);
  EXPECT_TRUE(tap.Capturing());
  EXPECT_EQ(tap.Label(), "keep");
  EXPECT_EQ(tap.Records().size(), 1u);
}

TEST_F(DrawListTapTest, PushAndPopRestoreTheTrackedState) {
  FakePipeline first, second;
  FakeTexture texture;
  // Needed for the constants, which are not stored outside a capture; the check of their bytes at
  // the end would fail without it.
  tap.Begin("stack");
  tap.SetPipeline(first);
  tap.SetTopology(NativeBackendTopology::LineList);
  tap.SetConstants(NativeShaderStage::Pixel, 0, Bytes("a"));
  tap.PushState();
  tap.SetPipeline(second);
  tap.SetTopology(NativeBackendTopology::PointList);
  tap.SetTextures(NativeShaderStage::Pixel, 0, &texture);
  // Overwrites the live bytes in the same slot. The saved state must own a copy, or PopState would
  // bring back "abc" in place of "a".
  tap.SetConstants(NativeShaderStage::Pixel, 0, Bytes("abc"));
  tap.PopState();
  const NativeDrawListRecorder::State& state = tap.TrackedState();
  EXPECT_EQ(state.pipeline, &first);
  EXPECT_EQ(state.topology, 2u);
  // Bound after the push, so the pop has to clear the slot again. Restoring replaces the whole
  // state, including slots that were empty.
  EXPECT_EQ(state.textures[1][0], nullptr);
  EXPECT_EQ(state.constants[1][0].bytes, Bytes("a"));
  EXPECT_EQ(tap.StateStackDepth(), 0u);
}

TEST_F(DrawListTapTest, PopWithAnEmptyTapStackKeepsStateAndLetsTheTargetRefuse) {
  FakePipeline pipeline;
  tap.SetPipeline(pipeline);
  try {
    // The recorder's stack is empty, so it restores nothing and leaves the state alone. It still
    // forwards the call, and the error text shows that the refusal comes from the target.
    tap.PopState();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "PopState with nothing pushed");
  }
  EXPECT_EQ(tap.TrackedState().pipeline, &pipeline);
  EXPECT_EQ(target.log.back(), "PopState");
}

TEST_F(DrawListTapTest, StateIsTrackedOutsideACapture) {
  FakePipeline pipeline;
  FakeTexture texture;
  FakeSampler sampler;
  FakeTarget color;
  std::array<NativeBackendRenderTarget*, 1> colors{&color};
  tap.SetPipeline(pipeline);
  tap.SetTopology(NativeBackendTopology::TriangleStrip);
  tap.SetBlendFactor(1, 1, 1, 1);
  tap.SetTextures(NativeShaderStage::Pixel, 7, &texture);
  tap.SetSamplers(NativeShaderStage::Pixel, 7, &sampler);
  tap.SetRenderTargets(colors, nullptr);
  tap.SetViewport({0, 0, 8, 8, 0, 1});
  tap.SetScissor({1, 1, 2, 2}, true);
  // Refers to the live state and is no copy, which the last check depends on: it must see a change
  // made after this line.
  const NativeDrawListRecorder::State& state = tap.TrackedState();
  EXPECT_EQ(state.pipeline, &pipeline);
  EXPECT_EQ(state.topology, 1u);
  EXPECT_TRUE(state.blend_factor_set);
  EXPECT_EQ(state.textures[1][7], &texture);
  EXPECT_EQ(state.samplers[1][7], &sampler);
  EXPECT_EQ(state.color_targets, (std::vector<NativeBackendRenderTarget*>{&color}));
  // The viewport is kept as x, y, width, height, minimum and maximum depth, so index 2 is the
  // width.
  EXPECT_EQ(state.viewport[2], 8.0f);
  EXPECT_TRUE(state.scissor_enabled);
  // Null unbinds: the slot has to become empty again and must not keep the earlier texture.
  tap.SetTextures(NativeShaderStage::Pixel, 7, nullptr);
  EXPECT_EQ(state.textures[1][7], nullptr);
}

}  // namespace
}  // namespace qel::native
