// The motion-vector pass over a recording back end and a fake compiler: the
// camera history, the camera pass, the velocity re-render and the debug view.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/post/native_motion_history.h"
#include "native_graphics/world/native_skinning_semantics.h"
#include "native_graphics/post/native_motion_vector_pass.h"
#include "native_graphics/post/native_skinning_reflection.h"
#include "native_graphics/resources/native_index_buffer.h"
#include "native_graphics/resources/native_vertex_buffer.h"
#include "test_support/fake_render_backend.h"
#include "test_support/null_recorder.h"

namespace qel::native {
namespace {

// Runs the motion-vector pass without a GPU and checks what it would have recorded. The fake back
// end hands out small objects that remember how they were created, its recorder turns calls into
// lines of text, and the fake compiler returns a few bytes as bytecode. A test builds a request,
// passes it to the pass and compares the log, the constant blocks and the counters in the pass's
// state. That state carries the camera history from call to call, so a first frame must be
// recorded before a later one can draw. The history, matrix and reflection tests call their
// functions directly and need no back end.
constexpr double kPi = 3.14159265358979323846;

class MotionTexture final : public NativeBackendTexture {
 public:
  MotionTexture(std::uint32_t w, std::uint32_t h) : width(w), height(h) {}
  std::uint32_t Width() const override { return width; }
  std::uint32_t Height() const override { return height; }
  std::uint32_t width, height;
};

// A target built with `textured` false still has a size but returns a null texture. The tests use
// that both for a scene depth that cannot be sampled and for a target creation that only half
// succeeds.
class MotionTarget final : public NativeBackendRenderTarget {
 public:
  MotionTarget(std::uint32_t w, std::uint32_t h, bool textured) : texture(w, h), has_texture(textured) {}
  std::uint32_t Width() const override { return texture.width; }
  std::uint32_t Height() const override { return texture.height; }
  NativeBackendTexture* Texture() override { return has_texture ? &texture : nullptr; }
  MotionTexture texture;
  bool has_texture;
};

class MotionBuffer final : public NativeBackendBuffer {
 public:
  MotionBuffer(std::uint64_t size, NativeByteSpan initial) : size_(size), bytes(initial.begin(), initial.end()) {}
  // Reports the size that was asked for, which need not equal the number of bytes kept when a
  // buffer is created with less initial data.
  std::uint64_t Size() const override { return size_; }
  std::uint64_t size_;
  std::vector<std::uint8_t> bytes;
};

class MotionPipeline final : public NativeBackendPipeline {
 public:
  // Copies the values the tests compare, so nothing here depends on the description outliving the
  // call. Of the input layout only the number of elements is kept, and of the colour formats only
  // the first.
  explicit MotionPipeline(const NativeBackendPipelineDesc& d)
      : vertex_key(d.vertex_shader_key), pixel_key(d.pixel_shader_key), layout_key(d.input_layout_key),
        elements(d.input_layout.size()), depth(d.render_state[1]), depth_format(d.depth_format),
        format(d.render_target_formats[0]), blend(d.render_state[0]) {}
  bool UsesBlendFactor() const override { return false; }
  std::uint64_t vertex_key, pixel_key, layout_key;
  std::size_t elements;
  std::uint32_t depth, depth_format, format, blend;
};

// Writes the calls it overrides as text, in the order they arrive, so a whole pass can be compared
// with a list of strings. Flags print as 0 or 1. Changing the wording of a line breaks the
// expected lists below.
class MotionRecorder final : public testing::NullRecorder {
 public:
  std::vector<std::string> calls;
  std::vector<std::vector<std::uint8_t>> constants;
  void SetPipeline(NativeBackendPipeline& p) override {
    const auto& m = static_cast<MotionPipeline&>(p);
    // The key is printed in hexadecimal without a prefix, which is how the expected lists spell
    // it.
    Log("pipeline ", std::hex, m.vertex_key, std::dec);
  }
  void SetConstantPatching(bool on, std::uint32_t parameter) override { Log("patching ", on, " ", parameter); }
  void SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer&, std::uint32_t stride, std::uint32_t offset) override {
    Log("vertices ", slot, " ", stride, " ", offset);
  }
  void SetIndexBuffer(NativeBackendBuffer&, bool, std::uint32_t) override { Log("indices"); }
  void SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) override {
    Log("transient ", slot, " ", bytes.size(), " ", stride);
    // Each upload replaces the one before, so after a pass this holds the last run's instances
    // only. Take() does not empty it.
    transient.assign(bytes.begin(), bytes.end());
  }
  void SetTopology(NativeBackendTopology t) override { Log("topology ", static_cast<int>(t)); }
  void SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) override {
    Log("constants ", static_cast<int>(stage), " ", slot, " ", bytes.size());
    // Blocks are copied and appended, one per call, because the span is only a view of the
    // caller's bytes. Their order matches the order of the "constants" lines in the log.
    constants.emplace_back(bytes.begin(), bytes.end());
  }
  void SetTextures(NativeShaderStage, std::uint32_t slot, NativeBackendTexture* texture) override {
    // Logs only whether a texture is bound: "texture 0 1" binds one to slot 0 and "texture 0 0"
    // unbinds it.
    Log("texture ", slot, " ", texture != nullptr);
  }
  void SetRenderTargets(std::span<NativeBackendRenderTarget* const> colours, NativeBackendRenderTarget* depth) override {
    // "targets 1 0" is one colour target without depth, and "targets 1 1" is one with depth. The
    // velocity tests rely on the second form to find where their pass begins.
    Log("targets ", colours.size(), " ", depth != nullptr);
  }
  void SetViewport(const NativeBackendViewport& v) override {
    Log("viewport ", v.x, " ", v.y, " ", v.width, " ", v.height, " ", v.min_depth, " ", v.max_depth);
  }
  void SetScissor(const NativeBackendScissor&, bool enabled) override { Log("scissor ", enabled); }
  void ClearColor(NativeBackendRenderTarget&, const std::array<float, 4>& c) override {
    Log("clear ", c[0], " ", c[1], " ", c[2], " ", c[3]);
  }
  void Draw(std::uint32_t count, std::uint32_t first) override { Log("draw ", count, " ", first); }
  void DrawIndexed(std::uint32_t count, std::uint32_t, std::int32_t) override { Log("indexed ", count); }
  void DrawIndexedInstanced(std::uint32_t count, std::uint32_t instances, std::uint32_t, std::int32_t,
                            std::uint32_t) override {
    Log("instanced ", count, " x", instances);
  }
  std::vector<std::uint8_t> transient;

 private:
  // Streams the parts one after another into a fresh stream, so a manipulator such as std::hex
  // cannot carry over into the next line.
  template <typename... Parts>
  void Log(const Parts&... parts) {
    std::ostringstream line;
    (line << ... << parts);
    calls.push_back(line.str());
  }
};

// Creates the fake objects and can be told to fail. The recorder is one shared object whatever
// index is asked for, so the calls of a test end up in a single log.
class MotionBackend final : public testing::FakeRenderBackend {
 public:
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                    NativeByteSpan initial) override {
    if (fail_buffers) return nullptr;
    return std::make_unique<MotionBuffer>(desc.size, initial);
  }
  std::unique_ptr<NativeBackendRenderTarget> CreateRenderTarget(const NativeBackendTextureDesc& desc) override {
    // Noted before the failure check, so a creation that fails is listed here too.
    targets.push_back(desc);
    if (fail_targets > 0) {
      // Counts down, so a value of 1 fails the next creation and lets the one after it succeed,
      // which is what a retry test needs.
      --fail_targets;
      if (textureless) return std::make_unique<MotionTarget>(desc.width, desc.height, false);
      return nullptr;
    }
    return std::make_unique<MotionTarget>(desc.width, desc.height, true);
  }
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc& desc) override {
    // Returns a pointer into the container, which therefore stays the owner of the pipeline.
    return &pipelines.emplace_back(desc);
  }
  NativeBackendRecorder& Recorder(std::uint32_t) override { return recorder; }
  std::uint32_t RecorderCount() const override { return 1; }

  MotionRecorder recorder;
  // A deque, because appending to it leaves pointers to its earlier elements valid; a vector could
  // move the pipelines that were already handed out.
  std::deque<MotionPipeline> pipelines;
  std::vector<NativeBackendTextureDesc> targets;
  int fail_targets = 0;
  // Chooses how a counted failure looks: false returns null, true returns a target that has no
  // texture.
  bool textureless = false;
  bool fail_buffers = false;
};

// Records what was asked of it and succeeds unless `fail` is set. The source text is ignored, so
// these tests say nothing about whether the shaders are valid.
class FakeCompiler final : public NativeMotionShaderCompiler {
 public:
  // Holds strings and a vector of its own, since the arguments of Compile are pointers and a span
  // that may not outlive the call.
  struct Call {
    std::string entry, profile, source_name;
    std::vector<NativeMotionShaderDefine> defines;
    std::uint32_t flags;
  };
  Output Compile(const std::string&, const char* source_name, const char* entry, const char* profile,
                 std::span<const NativeMotionShaderDefine> defines, std::uint32_t flags) override {
    calls.push_back({entry, profile, source_name, {defines.begin(), defines.end()}, flags});
    Output out;
    out.succeeded = !fail;
    // Handed over on success as well; the tests set it together with `fail`.
    out.error = error;
    // The last byte is the running number of the call, so the first 255 results of one compiler
    // differ from each other.
    if (!fail) out.bytecode = {1, 2, 3, static_cast<std::uint8_t>(calls.size())};
    return out;
  }
  std::vector<Call> calls;
  bool fail = false;
  std::string error;
};

// A camera at (px, 0, pz) turned about y by yaw degrees, perspective.
NativeMotionCamera Camera(double yaw_degrees, float px = 0.0f, float pz = 0.0f) {
  const double yaw = yaw_degrees * kPi / 180.0;
  const double c = std::cos(yaw), s = std::sin(yaw);
  // The rows are the camera's right, up and forward axes in world space. At a yaw of 90 degrees
  // the forward row is (1, 0, 0), so the camera looks along x.
  const double r[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
  const double p[3] = {px, 0, pz};
  NativeMotionCamera camera;
  for (int i = 0; i < 3; ++i) {
    // The indices are swapped because vectors are rows multiplied from the left: the axes must
    // stand in the view's columns for a point's dot product with each axis to come out.
    for (int j = 0; j < 3; ++j) camera.view[4 * i + j] = static_cast<float>(r[j][i]);
  }
  for (int j = 0; j < 3; ++j) {
    // The translation is minus the position projected on each axis. With no yaw and px = 500 it is
    // (-500, 0, 0), which takes the camera's own position to the origin.
    camera.view[12 + j] = static_cast<float>(-(p[0] * r[j][0] + p[1] * r[j][1] + p[2] * r[j][2]));
  }
  camera.view[15] = 1.0f;
  // Half the vertical field of view is 0.5 radians, so the scale is about 1.83. The projection
  // uses it for both axes.
  const float ys = static_cast<float>(1.0 / std::tan(0.5));
  const float n = 0.1f, f = 1000.0f;
  // With 1 in the fourth column w becomes the view depth z. At z = n the third coordinate is n * f
  // / (f - n) minus the same amount, so depth 0; at z = f it equals f, so depth 1.
  camera.projection = {ys, 0, 0, 0, 0, ys, 0, 0, 0, 0, f / (f - n), 1, 0, 0, -n * f / (f - n), 0};
  return camera;
}

// The default is an unturned camera at the origin. The size and viewport are those of
// MotionTest::Request, and the zeroed start leaves the viewport's corner at 0, 0.
NativeMotionCameraSnapshot Snapshot(std::uint64_t frame, const NativeMotionCamera& camera = Camera(0)) {
  NativeMotionCameraSnapshot s{};
  // Sixteen floats of four bytes each; both sides must stay arrays of exactly that size.
  std::memcpy(s.view, camera.view.data(), 64);
  std::memcpy(s.projection, camera.projection.data(), 64);
  s.frame = frame;
  s.viewport[2] = 64;
  s.viewport[3] = 32;
  s.render_width = 64;
  s.render_height = 32;
  return s;
}

// Owns all that a recording touches. Calls made with Request() share one view key and one state,
// so consecutive frame numbers form a continuous history unless a test changes something on
// purpose.
class MotionTest : public ::testing::Test {
 protected:
  // Must come before the first recording, because the pass compiles its shaders there.
  void SetUp() override { SetNativeMotionShaderCompilerForTesting(&compiler); }
  void TearDown() override {
    // The resources go first, while the back end that made them still exists; the compiler setting
    // is global and must not keep pointing at a member of a finished test.
    state.ReleaseResources();
    SetNativeMotionShaderCompilerForTesting(nullptr);
  }

  // The viewport covers the whole 64 by 32 target, so a continuous frame needs no clear. Tests
  // break one property at a time by editing the returned request.
  NativeMotionVectorRequest Request(std::uint64_t frame, const NativeMotionCamera& camera = Camera(0)) {
    NativeMotionVectorRequest r;
    r.backend = &backend;
    r.recorder = &backend.recorder;
    r.scene_depth = &depth;
    r.depth_format = 40;
    r.target_width = 64;
    r.target_height = 32;
    r.viewport = {0, 0, 64, 32, 0, 1};
    r.view_key = 7;
    r.frame = frame;
    r.camera = camera;
    return r;
  }

  // Returns the log so far and leaves it empty, so each recording can be checked alone. The
  // constant blocks are dropped too: a test that wants them must copy them before calling this.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(backend.recorder.calls);
    backend.recorder.constants.clear();
    return out;
  }

  FakeCompiler compiler;
  MotionBackend backend;
  MotionTarget depth{64, 32, true};
  // Declared after the back end and therefore destroyed before it, which matters when the state
  // still holds objects the back end made.
  NativeMotionVectors state;
};

// Retained draws of one layout, on the test back end.
struct Geometry {
  // Builds one triangle: 36 bytes are three positions of 12 bytes and 6 bytes are three 16-bit
  // indices. The data is all zeros, because only the layout, the counts and the identity of the
  // draw matter here. The elements may name inputs for which the vertex data has no room.
  explicit Geometry(NativeRenderBackend& backend, std::vector<NativeBackendInputElement> elements,
                    std::shared_ptr<NativeRenderBackend> owner) {
    const std::vector<std::uint8_t> vertices(36, 0);
    const std::vector<std::uint8_t> indices(6, 0);
    vertex = std::make_shared<NativeVertexBuffer>(backend, std::vector<NativeVertexConversion>{{0, 0, 3, kGuestTypeFloat3}},
                                                  12, 12, vertices, false, nullptr, 0);
    index = std::make_shared<NativeIndexBuffer>(backend, indices, 2, nullptr);
    layout = std::make_shared<NativeOwnedInputLayout>();
    for (const NativeBackendInputElement& e : elements) layout->Append(e);
    // The index count of 3 given here is the number that shows up in lines such as "instanced 3
    // x1024".
    draw = std::make_shared<NativeRetainedDraw>(std::move(owner), vertex, index, layout, 12, 0, 3, 0);
  }
  std::shared_ptr<NativeVertexBuffer> vertex;
  std::shared_ptr<NativeIndexBuffer> index;
  std::shared_ptr<NativeOwnedInputLayout> layout;
  std::shared_ptr<const NativeRetainedDraw> draw;
};

// The defaults describe a position that the velocity pass accepts: index 0 in slot 0. The format
// matters for blend indices, where 3 selects uint4, 4 int4 and 28 float4 in the tests below.
NativeBackendInputElement Element(const char* name, std::uint32_t index = 0, std::uint32_t format = 6,
                                  std::uint32_t slot = 0) {
  return {name, index, format, slot, 0, 0, 0};
}

std::size_t CountPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
  std::size_t n = 0;
  // Searching from position 0 and asking for a match at 0 tests for a prefix, so "draw" does not
  // count a line that has the word further in.
  for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// ---- history ----

TEST(NativeMotionHistoryTest, RemembersReasonsAndTheSnapshotBeforeTheFrame) {
  struct Case {
    const char* name;
    NativeMotionCameraSnapshot next;
    NativeMotionResetReason reason;
  };
  // Frame 3 directly after frame 1 leaves out frame 2, so the remembered camera is not that of the
  // frame before.
  NativeMotionCameraSnapshot gap = Snapshot(3);
  // A jump of 500 units between two frames is too far to be movement and has to count as a cut.
  NativeMotionCameraSnapshot cut = Snapshot(2, Camera(0, 500.0f, 0.0f));
  NativeMotionCameraSnapshot invalid = Snapshot(2);
  // An all-zero projection has no inverse, so there is nothing to reproject with.
  for (float& v : invalid.projection) v = 0.0f;
  NativeMotionCameraSnapshot viewport = Snapshot(2);
  viewport.viewport[0] = 1;
  NativeMotionCameraSnapshot size = Snapshot(2);
  size.render_width = 65;
  for (const Case& c : {Case{"none", Snapshot(2, Camera(1)), NativeMotionResetReason::None},
                        Case{"gap", gap, NativeMotionResetReason::Gap},
                        Case{"viewport", viewport, NativeMotionResetReason::Viewport},
                        Case{"size", size, NativeMotionResetReason::Size},
                        Case{"cut", cut, NativeMotionResetReason::Cut},
                        Case{"invalid", invalid, NativeMotionResetReason::Invalid}}) {
    // A new history for each case: frame 1 is remembered first, then the altered snapshot, so only
    // the named change can cause the reason.
    NativeMotionHistory history;
    const NativeMotionRemembered first = history.Remember(1, Snapshot(1));
    EXPECT_EQ(first.reason, NativeMotionResetReason::First) << c.name;
    // The first snapshot of a key has no predecessor, and the previous one comes back with frame
    // 0.
    EXPECT_EQ(first.previous.frame, 0u) << c.name;
    const NativeMotionRemembered next = history.Remember(1, c.next);
    EXPECT_EQ(next.reason, c.reason) << c.name;
    // The snapshot of frame 1 is returned even when the reason is a reset, so callers must go by
    // the reason and not by whether a previous camera is there.
    EXPECT_EQ(next.previous.frame, 1u) << c.name;
  }
  // A second snapshot of frame 2 is compared with frame 1, not the first of 2.
  NativeMotionHistory history;
  history.Remember(1, Snapshot(1));
  // This camera would be a cut. The second snapshot of frame 2 replaces it, and being one degree
  // away from frame 1 it gives no reset.
  history.Remember(1, Snapshot(2, Camera(0, 500.0f)));
  const NativeMotionRemembered again = history.Remember(1, Snapshot(2, Camera(1)));
  EXPECT_EQ(again.reason, NativeMotionResetReason::None);
  EXPECT_EQ(again.previous.frame, 1u);
  // The later snapshot of the frame is the one kept as current. The element is the cosine of the
  // yaw: about 0.99985 for one degree, but 1 for the snapshot it replaced.
  EXPECT_EQ(history.entries().at(1).current.view[0], Snapshot(2, Camera(1)).view[0]);
}

TEST(NativeMotionHistoryTest, PrunesOnlyOnceNineKeysAndOnlyKeysUnseenForThreeFrames) {
  NativeMotionHistory history;
  for (std::uint32_t key = 0; key < 8; ++key) history.Remember(key, Snapshot(10));
  // Eight keys seen at 10, a ninth at 12: nothing is older than 12 - 2.
  history.Remember(100, Snapshot(12));
  EXPECT_EQ(history.size(), 9u);
  // Keys last seen at 10 go at 13, once 9 entries are held.
  for (std::uint32_t key = 1; key < 8; ++key) history.Remember(key, Snapshot(13));
  // Keys 1 to 7 are seen again at 13 and key 100 was seen at 12, which makes the eight that
  // remain. Key 0 is the one key from frame 10 that nobody asks for again.
  EXPECT_EQ(history.size(), 8u) << "key 0 (10) removed; 100 (12) stays";
  EXPECT_EQ(history.entries().count(0), 0u);
  EXPECT_EQ(history.entries().count(100), 1u);
}

TEST(NativeMotionHistoryTest, InversionLimitsAndTheSkyIgnoresTranslation) {
  NativeMatrix4d tiny{};
  // Determinant 1e-301 fails; 1e-299 succeeds.
  tiny[0] = 1e-301;
  // The matrix is diagonal, so its determinant is simply the first element and the two values
  // tried lie on either side of the limit.
  tiny[5] = tiny[10] = tiny[15] = 1.0;
  EXPECT_FALSE(InvertMatrix(tiny).has_value());
  tiny[0] = 1e-299;
  EXPECT_TRUE(InvertMatrix(tiny).has_value());
  NativeMotionCameraSnapshot zero = Snapshot(2);
  for (float& v : zero.projection) v = 0.0f;
  // A reprojection needs the inverse of the current camera, so a singular projection gives an
  // empty result instead of matrices full of infinities.
  EXPECT_FALSE(NativeReprojection(zero, Snapshot(1)).has_value());
  // The two cameras look the same way and differ only in position, (3, 0, 1) against the origin.
  // The sky is infinitely far off and must not move, while geometry at a finite depth must.
  const auto moved = NativeReprojection(Snapshot(2, Camera(0, 3.0f, 1.0f)), Snapshot(1, Camera(0)));
  ASSERT_TRUE(moved.has_value());
  double sky_error = 0.0, geometry_error = 0.0;
  for (int i = 0; i < 16; ++i) {
    // In a 4 by 4 matrix stored flat, the indices divisible by 5 (0, 5, 10 and 15) are the
    // diagonal.
    const double identity = i % 5 == 0 ? 1.0 : 0.0;
    sky_error = std::max(sky_error, std::abs(moved->sky[i] - identity));
    geometry_error = std::max(geometry_error, std::abs(moved->geometry[i] - identity));
  }
  EXPECT_LT(sky_error, 1e-6);
  EXPECT_GT(geometry_error, 1e-3);
}

TEST(NativeMotionHistoryTest, TransposesABigEndianBlock) {
  std::array<std::uint8_t, 64> bytes{};
  // Fills the block with 1 to 16 as floats, the highest byte first. The shifts give that order
  // whatever the byte order of the machine running the test.
  for (int k = 0; k < 16; ++k) {
    const float value = static_cast<float>(k + 1);
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bytes[k * 4] = static_cast<std::uint8_t>(bits >> 24);
    bytes[k * 4 + 1] = static_cast<std::uint8_t>(bits >> 16);
    bytes[k * 4 + 2] = static_cast<std::uint8_t>(bits >> 8);
    bytes[k * 4 + 3] = static_cast<std::uint8_t>(bits);
  }
  const std::array<float, 16> out = TransposeBigEndianMatrix(bytes);
  for (int r = 0; r < 4; ++r) {
    // Row r, column c of the result comes from element c * 4 + r of the block, whose value is one
    // more than its index. Row 0, column 1 is element 4 and so holds 5.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(out[r * 4 + c], static_cast<float>(c * 4 + r + 1)) << r << "," << c;
  }
}


// A vertex shader's input signature, as its reflection reports it.
class InputReflection final : public NativeShaderReflection {
 public:
  std::vector<ReflectedParameter> inputs;
  // False makes Describe fail as a whole, although the inputs are still listed.
  bool describes = true;
  // Inputs whose description cannot be read.
  std::vector<std::uint32_t> unreadable;
  bool Describe(ReflectedShaderCounts& counts) const override {
    // The count is filled in even when the call reports failure, so code that ignores the return
    // value would go on to find the inputs and fail the test.
    counts.input_parameters = static_cast<std::uint32_t>(inputs.size());
    return describes;
  }
  bool Resource(std::uint32_t, ReflectedResource&) const override { return false; }
  bool Buffer(const std::string&, ReflectedBuffer&) const override { return false; }
  bool Variable(const std::string&, std::uint32_t, ReflectedVariable&) const override { return false; }
  bool VariableType(const std::string&, std::uint32_t, ReflectedConstantType&) const override { return false; }
  bool Input(std::uint32_t index, ReflectedParameter& parameter) const override {
    // An index past the end fails like an unreadable input does.
    if (index >= inputs.size()) return false;
    for (const std::uint32_t bad : unreadable) {
      if (bad == index) return false;
    }
    parameter = inputs[index];
    return true;
  }
  bool Output(std::uint32_t, ReflectedParameter&) const override { return false; }
};

// By default the input has four components and all are read. Passing 0 for `read` describes an
// input that is declared but that the shader never uses.
ReflectedParameter Input(const char* name, std::uint32_t index = 0, std::uint8_t read = 15) {
  ReflectedParameter parameter;
  parameter.semantic_name = name;
  parameter.semantic_index = index;
  parameter.mask = 15;
  parameter.read_write_mask = read;
  return parameter;
}

TEST(NativeMotionHistoryTest, SkinningSemanticsCountOnlyInputsTheShaderReads) {
  struct Case {
    const char* what;
    std::vector<ReflectedParameter> inputs;
    std::uint16_t flags;
  };
  // In the flags 0x0001 stands for blend indices and 0x0100 for blend weights. Names match in full
  // and without regard to case, only semantic index 0 counts, and an input that is never read adds
  // nothing.
  const Case cases[] = {
      {"both", {Input("POSITION"), Input("BLENDINDICES"), Input("BLENDWEIGHT")}, 0x0101},
      {"lower case", {Input("blendindices"), Input("BlendWeight")}, 0x0101},
      {"indices only", {Input("POSITION"), Input("BLENDINDICES")}, 0x0001},
      {"weights declared, never read", {Input("BLENDINDICES"), Input("BLENDWEIGHT", 0, 0)}, 0x0001},
      {"index 1", {Input("BLENDINDICES", 1), Input("BLENDWEIGHT", 1)}, 0x0000},
      {"other names", {Input("BLENDINDEX"), Input("BLENDWEIGHTS"), Input("TEXCOORD")}, 0x0000},
      {"no inputs", {}, 0x0000},
  };
  for (const Case& c : cases) {
    InputReflection reflection;
    reflection.inputs = c.inputs;
    EXPECT_EQ(FindSkinningSemantics(&reflection), c.flags) << c.what;
  }
  EXPECT_EQ(FindSkinningSemantics(static_cast<const NativeShaderReflection*>(nullptr)), 0) << "no reflection";
  InputReflection undescribed;
  undescribed.inputs = {Input("BLENDINDICES"), Input("BLENDWEIGHT")};
  undescribed.describes = false;
  EXPECT_EQ(FindSkinningSemantics(&undescribed), 0) << "no description";
  InputReflection partly;
  partly.inputs = {Input("BLENDINDICES"), Input("BLENDWEIGHT")};
  partly.unreadable = {0};
  // Input 0, the indices, cannot be read. The search has to carry on to input 1, so the weights
  // are still found.
  EXPECT_EQ(FindSkinningSemantics(&partly), kNativeSkinningWeights) << "an unreadable parameter is passed over";
  NativeSceneMaterialProgram program;
  EXPECT_EQ(FindSkinningSemantics(program), 0) << "a program without a reflection";
}

// ---- camera pass ----

TEST_F(MotionTest, TheFirstRecordingResetsClearsAndDrawsNothing) {
  const NativeMotionVectorResult first = RecordNativeMotionVectors(state, Request(1));
  ASSERT_NE(first.motion_texture, nullptr);
  EXPECT_TRUE(first.reset);
  // The view has no earlier camera, so there is no motion to compute, and the target is cleared to
  // zero motion instead.
  EXPECT_EQ(state.last_reset, NativeMotionResetReason::First);
  EXPECT_EQ(state.records, 1u);
  EXPECT_EQ(state.resets, 1u);
  // The counters are indexed by the numeric value of the reason: 0 is a frame without a reset and
  // 1 is First.
  EXPECT_EQ(state.reasons[1], 1u);
  // The whole recording of a reset frame: bind the target without depth and clear it. No pipeline
  // is set and nothing is drawn.
  EXPECT_EQ(Take(), (std::vector<std::string>{"targets 1 0", "clear 0 0 0 0"}));
  ASSERT_EQ(backend.targets.size(), 1u);
  EXPECT_EQ(backend.targets[0].format, 34u);
  EXPECT_TRUE(backend.targets[0].render_target && backend.targets[0].sampled);
  EXPECT_FALSE(backend.targets[0].depth || backend.targets[0].compute_writable);
  // The shared vertex shader and three pixel shaders are compiled up front, even though this frame
  // draws nothing. The velocity vertex variants are not among them; they are compiled when a draw
  // first needs them.
  ASSERT_EQ(compiler.calls.size(), 4u);
  EXPECT_EQ(compiler.calls[0].entry + compiler.calls[0].profile, "VSvs_5_0");
  for (int i = 1; i < 4; ++i) EXPECT_EQ(compiler.calls[i].entry + compiler.calls[i].profile, "PSps_5_0");
  for (const auto& call : compiler.calls) {
    EXPECT_EQ(call.source_name, "native-motion-vectors");
    EXPECT_EQ(call.flags, 0x8000u);
  }
}

TEST_F(MotionTest, TheCameraPassRecordsItsCallsInOrder) {
  // Gives the state its history; without this frame the next one would be a reset and record only
  // a clear.
  RecordNativeMotionVectors(state, Request(1));
  Take();
  const NativeMotionVectorResult next = RecordNativeMotionVectors(state, Request(2, Camera(1)));
  EXPECT_FALSE(next.reset);
  EXPECT_EQ(state.last_reset, NativeMotionResetReason::None);
  EXPECT_EQ(state.reasons[0], 1u);
  // One triangle of three vertices covers the viewport. The scene depth is bound as texture 0 for
  // the draw and unbound at the end, so it is not left as a shader input when a later pass wants
  // to use it as a depth target.
  EXPECT_EQ(Take(), (std::vector<std::string>{"targets 1 0", "patching 1 0", "viewport 0 0 64 32 0 1", "scissor 0",
                                              "pipeline 6d6f74696f6e0001", "constants 1 0 144", "texture 0 1",
                                              "vertices 0 8 0", "topology 0", "draw 3 0", "texture 0 0"}))
      << "no clear: the viewport covers the target and nothing reset";
  ASSERT_FALSE(backend.pipelines.empty());
  // The camera pipeline is the first one the pass creates, hence front().
  const MotionPipeline& camera = backend.pipelines.front();
  EXPECT_EQ(camera.pixel_key, 0x6D6F74696F6E0002ull);
  EXPECT_EQ(camera.layout_key, 0x6D6F74696F6E0003ull);
  EXPECT_EQ(camera.elements, 1u);
  EXPECT_EQ(camera.format, 34u);
  // The pass only samples the scene depth and binds no depth target, so its depth state is 0.
  EXPECT_EQ(camera.depth, 0u);
  EXPECT_EQ(camera.blend, 0x00010001u);
}

TEST_F(MotionTest, EachBrokenContinuityResetsWithItsReason) {
  struct Case {
    const char* name;
    std::uint64_t frame;
    NativeMotionCamera camera;
    float viewport_x;
    std::uint32_t width;
    NativeMotionResetReason reason;
  };
  NativeMotionCamera invalid = Camera(0);
  // A value that is not a number spreads through every product it enters, so such a camera has to
  // be refused and not reprojected.
  invalid.view[0] = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {Case{"gap", 3, Camera(1), 0, 64, NativeMotionResetReason::Gap},
                        Case{"viewport", 2, Camera(1), 1, 64, NativeMotionResetReason::Viewport},
                        Case{"size", 2, Camera(1), 0, 48, NativeMotionResetReason::Size},
                        Case{"cut", 2, Camera(0, 900.0f), 0, 64, NativeMotionResetReason::Cut},
                        Case{"invalid", 2, invalid, 0, 64, NativeMotionResetReason::Invalid}}) {
    // Own state for each case: frame 1 is always accepted as a First reset, and then the second
    // recording differs in the named way only.
    NativeMotionVectors fresh;
    NativeMotionVectorRequest r = Request(1);
    RecordNativeMotionVectors(fresh, r);
    Take();
    r = Request(c.frame, c.camera);
    r.viewport.x = c.viewport_x;
    r.target_width = c.width;
    const NativeMotionVectorResult result = RecordNativeMotionVectors(fresh, r);
    EXPECT_TRUE(result.reset) << c.name;
    EXPECT_EQ(fresh.last_reset, c.reason) << c.name;
    // The earlier First reset is counted under its own reason, so exactly one is expected here.
    EXPECT_EQ(fresh.reasons[static_cast<int>(c.reason)], 1u) << c.name;
    const std::vector<std::string> calls = Take();
    // Binding the target and clearing it, just as on a first frame, whatever the reason for the
    // reset.
    EXPECT_EQ(calls.size(), 2u) << c.name;
    EXPECT_EQ(CountPrefix(calls, "clear"), 1u) << c.name;
    EXPECT_EQ(CountPrefix(calls, "draw"), 0u) << c.name;
  }
}

TEST_F(MotionTest, ACreatedTargetReportsSizeAndAPartialViewportClearsEveryFrame) {
  RecordNativeMotionVectors(state, Request(1));
  RecordNativeMotionVectors(state, Request(2, Camera(1)));
  // Same camera history, but the target of another size must be made.
  state.resources->target.reset();
  // Together with the dropped target this makes the resources look as if they fitted no size, so
  // the next recording has to create a target.
  state.resources->width = 0;
  const NativeMotionVectorResult remade = RecordNativeMotionVectors(state, Request(3, Camera(2)));
  EXPECT_TRUE(remade.reset);
  // The camera history is unbroken at frame 3. The reset comes from the new target alone, which
  // holds no earlier frame, and it is reported as a change of size.
  EXPECT_EQ(state.last_reset, NativeMotionResetReason::Size);
  Take();
  NativeMotionVectorRequest partial = Request(4, Camera(3));
  partial.viewport = {0, 0, 32, 32, 0, 1};
  RecordNativeMotionVectors(state, partial);  // viewport change: reset
  Take();
  // Frame 5 repeats the viewport of frame 4, so its history is continuous again and the pass
  // draws.
  partial = Request(5, Camera(4));
  partial.viewport = {0, 0, 32, 32, 0, 1};
  const NativeMotionVectorResult drawn = RecordNativeMotionVectors(state, partial);
  EXPECT_FALSE(drawn.reset);
  const std::vector<std::string> calls = Take();
  ASSERT_GE(calls.size(), 2u);
  // The triangle fills only the left half of the target here. Without the clear the other half
  // would keep whatever was left in it.
  EXPECT_EQ(calls[1], "clear 0 0 0 0") << "a partial viewport clears without a reset too";
  EXPECT_EQ(CountPrefix(calls, "draw"), 1u);
}

TEST_F(MotionTest, NullAndEmptyVelocityListsBindNoDepth) {
  for (const bool empty : {false, true}) {
    NativeMotionVectors fresh;
    RecordNativeMotionVectors(fresh, Request(1));
    NativeMotionVectorRequest r = Request(2, Camera(1));
    // A list that exists but has no entries must behave like no list at all.
    if (empty) r.velocity_draws = std::make_shared<NativeMotionVelocityDraws>();
    RecordNativeMotionVectors(fresh, r);
    // Binding the target with depth would mean that the velocity pass was started for nothing.
    for (const std::string& call : Take()) EXPECT_NE(call, "targets 1 1") << empty;
    fresh.ReleaseResources();
  }
}

TEST_F(MotionTest, DeclinesMissingInputAndFailsLoudly) {
  struct Case {
    const char* name;
    bool no_depth, textureless, zero_size, zero_viewport;
  };
  // Has a size but no texture, so the pass cannot sample it.
  MotionTarget unreadable(64, 32, false);
  for (const Case& c : {Case{"no depth", true, false, false, false}, Case{"unreadable", false, true, false, false},
                        Case{"zero size", false, false, true, false}, Case{"zero viewport", false, false, false, true}}) {
    NativeMotionVectorRequest r = Request(1);
    if (c.no_depth) r.scene_depth = nullptr;
    if (c.textureless) r.scene_depth = &unreadable;
    if (c.zero_size) r.target_height = 0;
    if (c.zero_viewport) r.viewport.width = 0;
    const std::uint64_t before = state.declined;
    const NativeMotionVectorResult result = RecordNativeMotionVectors(state, r);
    EXPECT_EQ(result.motion_texture, nullptr) << c.name;
    // The result has no texture and also reports a reset, so a caller that looks only at the flag
    // will not reuse its history.
    EXPECT_TRUE(result.reset) << c.name;
    // The state is shared by the cases, so the counter is compared with its value just before the
    // call.
    EXPECT_EQ(state.declined, before + 1) << c.name;
  }
  // Declining happens before anything is recorded, so the recorder's state is untouched.
  EXPECT_TRUE(Take().empty());
  // Input that a frame may lack is declined quietly, but a request without a back end, recorder or
  // camera is a mistake in the calling code and throws.
  for (int missing = 0; missing < 3; ++missing) {
    NativeMotionVectorRequest r = Request(1);
    if (missing == 0) r.backend = nullptr;
    if (missing == 1) r.recorder = nullptr;
    if (missing == 2) r.camera.reset();
    try {
      RecordNativeMotionVectors(state, r);
      ADD_FAILURE() << missing;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "native motion vectors need a backend, a recorder and a camera");
    }
  }
}

TEST_F(MotionTest, AFailedTargetCreationIsNotKeptAndIsRetried) {
  for (const bool textureless : {false, true}) {
    NativeMotionVectors fresh;
    // Only the first creation fails; the second recording then shows that the pass tries again.
    backend.fail_targets = 1;
    backend.textureless = textureless;
    try {
      RecordNativeMotionVectors(fresh, Request(1));
      ADD_FAILURE() << textureless;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "native motion vector target creation failed");
    }
    ASSERT_NE(fresh.resources, nullptr);
    // A target without a texture is dropped like a null one. Were it kept, the next frame would
    // find a target of the right size and never replace it.
    EXPECT_EQ(fresh.resources->target, nullptr) << textureless;
    Take();
    const NativeMotionVectorResult again = RecordNativeMotionVectors(fresh, Request(2));
    ASSERT_NE(again.motion_texture, nullptr) << textureless;
    // The new target has undefined content, so the first successful frame clears it.
    EXPECT_EQ(CountPrefix(Take(), "clear"), 1u);
    fresh.ReleaseResources();
  }
}

TEST_F(MotionTest, ProjectionPlanes) {
  struct Case {
    const char* name;
    float p22, p23, p32, p11;
    float near_plane, far_plane, fov;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The expected values follow from s = p22 / p23: near is -p32 / s and far is p32 / (1 - s). The
  // ordinary case has s = 2 and p32 = -1, giving 0.5 and 1. At s = 1 the far plane is infinite,
  // and at s = 0 the near plane is reported as 0. The field of view is 2 * atan(1 / p11), or 0
  // when p11 is 0.
  for (const Case& c : {Case{"ordinary", 2.0f, 1.0f, -1.0f, 1.0f, 0.5f, 1.0f, static_cast<float>(kPi / 2)},
                        Case{"p22 zero", 0.0f, 1.0f, -1.0f, 0.0f, 0.0f, -1.0f, 0.0f},
                        Case{"s one", 1.0f, 1.0f, -0.1f, 1.0f, 0.1f, inf, static_cast<float>(kPi / 2)},
                        Case{"p23 negative", -2.0f, -1.0f, -1.0f, 1.0f, 0.5f, 1.0f, static_cast<float>(kPi / 2)}}) {
    std::array<float, 16> p{};
    // The four elements that matter; the rest stay zero, so a result that depended on another
    // element would show.
    p[10] = c.p22;
    p[11] = c.p23;
    p[14] = c.p32;
    p[5] = c.p11;
    const std::array<float, 3> planes = NativeMotionProjectionPlanes(p);
    EXPECT_FLOAT_EQ(planes[0], c.near_plane) << c.name;
    if (std::isinf(c.far_plane)) {
      EXPECT_TRUE(std::isinf(planes[1]) && planes[1] > 0) << c.name;
    } else {
      EXPECT_FLOAT_EQ(planes[1], c.far_plane) << c.name;
    }
    EXPECT_FLOAT_EQ(planes[2], c.fov) << c.name;
  }
}

TEST_F(MotionTest, CompilerFailuresCarryTheirText) {
  // An empty compiler message is replaced by "unknown", so the error never ends at the colon.
  for (const std::string& text : {std::string("line 3: bad"), std::string()}) {
    NativeMotionVectors fresh;
    compiler.fail = true;
    compiler.error = text;
    try {
      RecordNativeMotionVectors(fresh, Request(1));
      ADD_FAILURE() << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "native motion vector shader failed: " + (text.empty() ? std::string("unknown") : text));
    }
    // Reset so that the buffer check after the loop gets past compilation and fails where it is
    // meant to.
    compiler.fail = false;
  }
  NativeMotionVectors fresh;
  backend.fail_buffers = true;
  EXPECT_THROW(
      {
        try {
          RecordNativeMotionVectors(fresh, Request(1));
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "native motion vector triangle creation failed");
          // EXPECT_THROW needs to see the exception itself, so the inner handler checks the text
          // and passes it on.
          throw;
        }
      },
      std::runtime_error);
}

// ---- debug view ----

TEST_F(MotionTest, TheDebugViewDrawsOnlyForTheCurrentTargetAndInOrder) {
  RecordNativeMotionVectors(state, Request(1));
  const NativeMotionVectorResult result = RecordNativeMotionVectors(state, Request(2, Camera(1)));
  Take();
  // Twice the size of the motion target, so the checks can tell which of the two sizes ends up in
  // the viewport and which in the constants.
  MotionTarget output(128, 64, true);
  // The state's resources belong to the back end that made them, and a request from a different
  // one must draw nothing.
  MotionBackend other;
  RecordNativeMotionVectorDebugView(state, backend, backend.recorder, output, 28, 0, result, 0);
  RecordNativeMotionVectorDebugView(state, other, backend.recorder, output, 28, 1, result, 0);
  NativeMotionVectorResult stale = result;
  MotionTexture elsewhere(64, 32);
  // An empty owner with a pointer of its own: the pointer is not null but owns nothing, so the
  // texture on the stack is never deleted through it.
  stale.motion_texture = std::shared_ptr<NativeBackendTexture>(std::shared_ptr<void>(), &elsewhere);
  RecordNativeMotionVectorDebugView(state, backend, backend.recorder, output, 28, 1, stale, 0);
  EXPECT_TRUE(Take().empty()) << "mode 0, another back end, a stale texture";
  for (const int mode : {1, 2}) {
    RecordNativeMotionVectorDebugView(state, backend, backend.recorder, output, 28, mode, result, 0);
    EXPECT_EQ(backend.recorder.constants.size(), 1u);
    // Copied before the next statement, since Take() clears the recorded blocks.
    const std::vector<std::uint8_t> block = backend.recorder.constants[0];
    // The same sequence as the camera pass, but the viewport is that of the output and the block
    // has 32 bytes.
    EXPECT_EQ(Take(), (std::vector<std::string>{"targets 1 0", "patching 1 0", "viewport 0 0 128 64 0 1", "scissor 0",
                                                "pipeline 6d6f74696f6e0001", "constants 1 0 32", "texture 0 1",
                                                "vertices 0 8 0", "topology 0", "draw 3 0", "texture 0 0"}))
        << mode;
    float floats[8];
    std::memcpy(floats, block.data(), 32);
    EXPECT_EQ(floats[0], 0.5f);
    EXPECT_EQ(floats[1], 0.5f);
    EXPECT_EQ(floats[2], 64.0f) << "a zero render size takes the target's";
    EXPECT_EQ(floats[3], 32.0f);
    // The mode goes into the block as a float, so one shader and one pipeline can serve both
    // views.
    EXPECT_EQ(floats[4], static_cast<float>(mode));
    EXPECT_EQ(floats[5], 0.0f);
  }
  EXPECT_EQ(backend.pipelines.back().pixel_key, 0x6D6F74696F6E0005ull);
  // The pipeline takes the output's format, 28 as passed in, and not the motion target's 34.
  EXPECT_EQ(backend.pipelines.back().format, 28u);
}

// ---- velocity ----

class VelocityTest : public MotionTest {
 protected:
  void SetUp() override {
    MotionTest::SetUp();
    // The geometry lives on a back end of its own, shared with the retained draws so that it lives
    // as long as they do. The pass still records on the fixture's back end.
    owner = std::make_shared<MotionBackend>();
    // Frame 1 is recorded here, so the first Draw() of a test is frame 2 and already has a
    // history.
    RecordNativeMotionVectors(state, Request(1));
    Take();
  }
  // Records the next frame with the given velocity draws and keeps the part of the log that
  // belongs to the velocity pass. The frame number rises by one and the camera turns by a tenth of
  // a degree, so no call is a gap or a cut.
  NativeMotionVectorResult Draw(std::vector<NativeMotionVelocityDraw> draws) {
    ++frame;
    NativeMotionVectorRequest r = Request(frame, Camera(static_cast<double>(frame) * 0.1));
    r.velocity_draws = std::make_shared<NativeMotionVelocityDraws>(std::move(draws));
    NativeMotionVectorResult result = RecordNativeMotionVectors(state, r);
    EXPECT_FALSE(result.reset);
    // Has to come before Take(), which would throw the blocks away.
    blocks = backend.recorder.constants;
    std::vector<std::string> calls = Take();
    // The camera pass binds its target without depth, so the first line with depth marks the start
    // of the velocity pass.
    const auto velocity = std::find(calls.begin(), calls.end(), "targets 1 1");
    EXPECT_NE(velocity, calls.end());
    velocity_calls.assign(velocity, calls.end());
    return result;
  }
  std::shared_ptr<MotionBackend> owner;
  // Matches the frame recorded in SetUp; Draw() adds one before each recording.
  std::uint64_t frame = 1;
  std::vector<std::string> velocity_calls;
  std::vector<std::vector<std::uint8_t>> blocks;
};

TEST_F(VelocityTest, InstancedRecordsDrawInRunsOfAtMost1024) {
  Geometry box(*owner, {Element("POSITION")}, owner);
  std::vector<NativeMotionVelocityDraw> draws(2500);
  for (std::size_t i = 0; i < draws.size(); ++i) {
    // Kind 2 is an instanced record, kind 1 a skinned one, and other values are drawn as rigid.
    draws[i].kind = 2;
    draws[i].retained_draw = box.draw;
    // The x translation doubles as a label that tells which record an instance came from.
    draws[i].world[12] = static_cast<float>(i);
  }
  Draw(draws);
  // 2500 records are split into 1024, 1024 and 452.
  EXPECT_EQ(state.velocity_draws, 3u);
  EXPECT_EQ(state.instances, 2500u);
  std::vector<std::string> instanced;
  for (const std::string& c : velocity_calls) {
    if (c.rfind("instanced", 0) == 0 || c.rfind("transient", 0) == 0) instanced.push_back(c);
  }
  // Each instance takes 128 bytes: 1024 of them make 131072 and the last 452 make 57856. The
  // instance data goes to slot 15, away from the geometry in slot 0.
  EXPECT_EQ(instanced, (std::vector<std::string>{"transient 15 131072 128", "instanced 3 x1024",
                                                 "transient 15 131072 128", "instanced 3 x1024",
                                                 "transient 15 57856 128", "instanced 3 x452"}));
  float first;
  // Byte 48 is element 12 of the first instance's world matrix, the label set above.
  std::memcpy(&first, backend.recorder.transient.data() + 48, 4);
  EXPECT_EQ(first, 2048.0f) << "the last run starts at record 2048";
  EXPECT_EQ(CountPrefix(velocity_calls, "pipeline"), 1u) << "bound once";
  const MotionPipeline& pipeline = backend.pipelines.back();
  // In the low part of the vertex key 32 marks the instanced variant.
  EXPECT_EQ(pipeline.vertex_key, 0x6D6F74696F6E0100ull + 32);
  EXPECT_EQ(pipeline.pixel_key, 0x6D6F74696F6E0004ull);
  // The position of the geometry plus eight elements that cover the 128 bytes of an instance.
  EXPECT_EQ(pipeline.elements, 9u);
  EXPECT_EQ(pipeline.depth, 0x62u);
  EXPECT_EQ(pipeline.depth_format, 40u);
}

TEST_F(VelocityTest, InterleavedRetainedDrawsGiveTwoRunsInListOrder) {
  Geometry a(*owner, {Element("POSITION")}, owner);
  Geometry b(*owner, {Element("POSITION")}, owner);
  std::vector<NativeMotionVelocityDraw> draws(6);
  for (std::size_t i = 0; i < draws.size(); ++i) {
    draws[i].kind = 2;
    draws[i].retained_draw = i % 2 == 0 ? a.draw : b.draw;
    draws[i].world[12] = static_cast<float>(i);
  }
  Draw(draws);
  // Records are grouped by retained draw, so six alternating records need two instanced draws and
  // not six.
  EXPECT_EQ(state.velocity_draws, 2u);
  EXPECT_EQ(CountPrefix(velocity_calls, "instanced 3 x3"), 2u);
  // The last run's instances keep their list order.
  const bool b_last = reinterpret_cast<std::uintptr_t>(b.draw.get()) > reinterpret_cast<std::uintptr_t>(a.draw.get());
  float order[3];
  // Each instance is 128 bytes long and its x translation starts at byte 48.
  for (int k = 0; k < 3; ++k) std::memcpy(&order[k], backend.recorder.transient.data() + k * 128 + 48, 4);
  // The order of the two runs follows the addresses of the retained draws, which change from run
  // to run, so either group may be last. Within it the records must keep their order: 1, 3, 5 for
  // b or 0, 2, 4 for a.
  EXPECT_EQ(order[0], b_last ? 1.0f : 0.0f);
  EXPECT_EQ(order[1], b_last ? 3.0f : 2.0f);
  EXPECT_EQ(order[2], b_last ? 5.0f : 4.0f);
}

TEST_F(VelocityTest, SkinnedPalettesAndVariants) {
  Geometry skinned(*owner, {Element("POSITION"), Element("BLENDINDICES", 0, 3), Element("BLENDWEIGHT")}, owner);
  // Eighty bones of twelve floats, more than the 68 for which the shader's block has room. The
  // current palette is filled with 1 and the previous with 2, so the two can be told apart after
  // the copy.
  auto eighty = std::make_shared<std::vector<float>>(80 * 12, 1.0f);
  auto eighty_previous = std::make_shared<std::vector<float>>(80 * 12, 2.0f);
  // One bone fewer than the current palette: bones could not be paired between the frames, so such
  // a record is skipped.
  auto other = std::make_shared<std::vector<float>>(79 * 12, 2.0f);
  NativeMotionVelocityDraw good;
  good.kind = 1;
  good.retained_draw = skinned.draw;
  good.palette = eighty;
  good.previous_palette = eighty_previous;
  NativeMotionVelocityDraw unequal = good;
  unequal.previous_palette = other;
  NativeMotionVelocityDraw missing = good;
  missing.palette.reset();
  Draw({good, unequal, missing});
  EXPECT_EQ(state.velocity_draws, 1u);
  EXPECT_EQ(state.skipped, 2u);
  std::vector<std::uint8_t> palette;
  for (const auto& block : blocks) {
    // 6528 bytes are two palettes of 68 bones with twelve floats of four bytes each. The size is
    // what identifies the palette among the recorded blocks.
    if (block.size() == 6528) palette = block;
  }
  ASSERT_EQ(palette.size(), 6528u);
  float at[4];
  // These offsets are the last float of the current half and the first and last of the previous
  // half. If all 80 current bones were copied, the first float of the previous half would read 1
  // and not 2.
  std::memcpy(&at[0], palette.data() + (68 * 12 - 1) * 4, 4);
  std::memcpy(&at[1], palette.data() + 68 * 12 * 4, 4);
  std::memcpy(&at[2], palette.data() + (2 * 68 * 12 - 1) * 4, 4);
  EXPECT_EQ(at[0], 1.0f);
  EXPECT_EQ(at[1], 2.0f);
  EXPECT_EQ(at[2], 2.0f);
  const MotionPipeline& pipeline = backend.pipelines.back();
  // The low part of the key adds 1 for weights, twice the index type (0 float4, 1 int4, 2 uint4)
  // and 16 for skinning, so this variant is 21.
  EXPECT_EQ(pipeline.vertex_key, 0x6D6F74696F6E0100ull + 1 + 2 * 2 + 16) << "weighted uint4 skinned";
  const FakeCompiler::Call& shader = compiler.calls.back();
  ASSERT_EQ(shader.defines.size(), 3u);
  EXPECT_EQ(shader.defines[0].name + "=" + shader.defines[0].value, "SKINNED=1");
  EXPECT_EQ(shader.defines[1].name + "=" + shader.defines[1].value, "INDEX_TYPE=uint4");
  EXPECT_EQ(shader.defines[2].name + "=" + shader.defines[2].value, "WEIGHTED=1");
}

TEST_F(VelocityTest, LayoutsDecideTheVariant) {
  struct Case {
    const char* name;
    std::vector<NativeBackendInputElement> elements;
    std::uint8_t kind, weights_allowed;
    bool drawn;
    // The variant's part of the vertex key; it is only looked at when the record is drawn.
    std::uint64_t low;
  };
  // A position has to be in slot 0 with semantic index 0, in any letter case. Blend indices are
  // required for a skinned record, and weights count only if the layout has them and the record
  // allows them.
  const std::vector<Case> cases = {
      {"no position", {Element("TEXCOORD")}, 0, 1, false, 0},
      {"position in slot 1", {Element("POSITION", 0, 6, 1)}, 0, 1, false, 0},
      {"position index 1", {Element("POSITION", 1)}, 0, 1, false, 0},
      {"lower case", {Element("position")}, 0, 1, true, 0},
      {"odd kind", {Element("POSITION")}, 9, 1, true, 0},
      {"no indices", {Element("POSITION"), Element("BLENDWEIGHT")}, 1, 1, false, 0},
      {"int4", {Element("POSITION"), Element("BLENDINDICES", 0, 4)}, 1, 1, true, 2 + 16},
      {"float4", {Element("POSITION"), Element("BLENDINDICES", 0, 28)}, 1, 1, true, 16},
      {"weights not allowed", {Element("POSITION"), Element("BLENDINDICES", 0, 4), Element("BLENDWEIGHT")}, 1, 0,
       true, 2 + 16},
      {"weighted", {Element("POSITION"), Element("BLENDINDICES", 0, 4), Element("BLENDWEIGHT")}, 1, 1, true,
       1 + 2 + 16},
  };
  // A single bone, used for both frames, so the palettes are always equal in size and only the
  // layout decides.
  auto palette = std::make_shared<std::vector<float>>(12, 1.0f);
  for (const Case& c : cases) {
    Geometry g(*owner, c.elements, owner);
    NativeMotionVelocityDraw record;
    record.kind = c.kind;
    record.retained_draw = g.draw;
    record.palette = palette;
    record.previous_palette = palette;
    record.weights_allowed = c.weights_allowed;
    const std::uint64_t drawn = state.velocity_draws;
    const std::size_t pipelines = backend.pipelines.size();
    Draw({record});
    EXPECT_EQ(state.velocity_draws - drawn, c.drawn ? 1u : 0u) << c.name;
    // A case may reuse a variant that already has a pipeline. The last pipeline would then belong
    // to another case, so the key is compared only when a new one appeared.
    if (c.drawn && backend.pipelines.size() > pipelines) {
      EXPECT_EQ(backend.pipelines.back().vertex_key, 0x6D6F74696F6E0100ull + c.low) << c.name;
    }
  }
  NativeMotionVelocityDraw none;
  // The counter already includes the cases refused above, so only its increase is checked.
  const std::uint64_t skipped = state.skipped;
  Draw({none});
  EXPECT_EQ(state.skipped, skipped + 1) << "no retained draw";
}

TEST_F(VelocityTest, ARigidRecordAfterASkinnedOneTakesItsOwnWorlds) {
  Geometry rigid(*owner, {Element("POSITION")}, owner);
  Geometry skinned(*owner, {Element("POSITION"), Element("BLENDINDICES", 0, 4)}, owner);
  auto palette = std::make_shared<std::vector<float>>(12, 1.0f);
  NativeMotionVelocityDraw first;
  // The kind is left at its default, which is drawn as rigid.
  first.retained_draw = rigid.draw;
  first.world[0] = 3.0f;
  NativeMotionVelocityDraw bones;
  bones.kind = 1;
  bones.retained_draw = skinned.draw;
  bones.palette = palette;
  bones.previous_palette = palette;
  NativeMotionVelocityDraw second;
  second.retained_draw = rigid.draw;
  second.world[0] = 5.0f;
  // Different from the current world, so reading the wrong matrix of the block would give 6 and
  // not 5.
  second.previous_world[0] = 6.0f;
  Draw({first, bones, second});
  std::vector<float> worlds;
  for (const auto& block : blocks) {
    // The 272-byte block is set for each of the three draws; palettes and other blocks have other
    // sizes.
    if (block.size() != 272) continue;
    float world;
    // The current world matrix starts at byte 128 of the block, so this is its first element.
    std::memcpy(&world, block.data() + 128, 4);
    worlds.push_back(world);
  }
  EXPECT_EQ(worlds, (std::vector<float>{3.0f, 3.0f, 5.0f})) << "the skinned record keeps the last rigid worlds";
  // Rigid, skinned and rigid again: the list order is kept, so the first pipeline has to be bound
  // a second time.
  EXPECT_EQ(CountPrefix(velocity_calls, "pipeline"), 3u) << "rebound on each change";
  float params;
  ASSERT_EQ(blocks.back().size(), 272u);
  std::memcpy(&params, blocks.back().data() + 256, 4);
  // Exactly 1 + 1/4096, which a float holds without rounding, so plain equality is enough.
  EXPECT_EQ(params, 1.000244140625f);
}

}  // namespace
}  // namespace qel::native
