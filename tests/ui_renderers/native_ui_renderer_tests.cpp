/*
 * Runs NativeBackendUiRenderer on a RecordingBackend and compares the text lines that reach
 * recorder 0. Building the fixture already makes the pipelines, the sampler and the white texture;
 * a test then uploads a batch, and draws are checked against that last batch. Bad input is judged
 * by the exception text from ErrorOf and, in most tests, also by a call list that stays empty,
 * which shows that validation precedes the first recorded command. Some tests look up a line by
 * its position, such as 3 for the scissor, so they depend on the order in which a draw issues its
 * calls.
 */
#include "native_graphics/ui/native_ui_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ui_renderers/ui_recording_backend.h"

namespace qel::native {
namespace {

using testing::ErrorOf;
using testing::RecordedBuffer;
using testing::RecordedTarget;
using testing::RecordedTexture;
using testing::RecordingBackend;

// NaN compares false with everything, so a check that merely asked whether a size is zero or less
// would let it through. The cases using it need a real finiteness check in the renderer.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Every field is finite, so a test that needs a bad vertex overwrites one field of the result. The
// x value is the vertex's position in the list.
std::vector<NativeUiVertex> Vertices(std::size_t count) {
  std::vector<NativeUiVertex> vertices(count);
  for (std::size_t i = 0; i < count; ++i) vertices[i] = {static_cast<float>(i), 1.0f, 0.5f, 0.5f, 0xFF00FF00u};
  return vertices;
}

// The default scissor covers the whole 1280 by 720 fixture target, so a test that doesn't care
// about clipping never has its draw dropped for an empty rectangle. Fields not set here keep the
// defaults of NativeUiDrawCommand.
NativeUiDrawCommand Command(std::uint32_t count, NativeUiScissor scissor = {0, 0, 1280, 720}) {
  NativeUiDrawCommand command;
  command.count = count;
  command.scissor = scissor;
  return command;
}

// Holds one backend, renderer and target per test; gtest builds a new fixture object for each
// TEST_F, so recorded calls and ids never carry over from one test to the next.
class BackendUiRendererTest : public ::testing::Test {
 protected:
  std::vector<std::string>& Calls() { return backend_.recorder.calls; }

  // Clears the log after uploading, so whatever Calls() holds afterwards comes from the draw under
  // test. A test that wants to see the buffer updates has to call UploadBatch itself.
  void Upload(std::size_t vertices, std::vector<std::uint16_t> indices = {}) {
    const std::vector<NativeUiVertex> data = Vertices(vertices);
    renderer_.UploadBatch(backend_.recorder, data, indices);
    Calls().clear();
  }

  // Width and height are the logical UI size used for the projection, separate from the pixel size
  // stored in target_. Returns the exception text, or "no error" when the draw goes through.
  std::string DrawError(const NativeUiDrawCommand& command, float width = 1280.0f, float height = 720.0f) {
    return ErrorOf([&] { renderer_.Draw(backend_.recorder, target_, width, height, command); });
  }

  // Must stay declared before renderer_: the renderer's constructor receives its address and
  // creates resources through it. Members are destroyed in reverse order, so the renderer also
  // goes away first.
  RecordingBackend backend_;
  NativeBackendUiRenderer renderer_{&backend_, testing::FakeUiShaderCode()};
  // The third argument gives the target a texture of its own, so ordinary draws also show that
  // sampling a different texture is accepted.
  RecordedTarget target_{1280, 720, true};
};

TEST_F(BackendUiRendererTest, BuildsTheTwoPipelinesAndTheWhiteTexture) {
  ASSERT_EQ(backend_.pipelines.size(), 2u);
  // Creation order matters here: the first pipeline has topology 0 and the second topology 2. A
  // draw command uses its own numbering, where topology 1 selects the second pipeline.
  const std::uint32_t topologies[] = {0, 2};
  for (std::size_t i = 0; i < 2; ++i) {
    const NativeBackendPipelineDesc& desc = backend_.pipelines[i]->desc;
    EXPECT_EQ(desc.topology, topologies[i]);
    EXPECT_EQ(desc.vertex_shader_key, 0x55495653u);
    EXPECT_EQ(desc.pixel_shader_key, 0x55495053u);
    EXPECT_EQ(desc.input_layout_key, 0x55494Cu);
    EXPECT_EQ(desc.render_state, (std::array<std::uint32_t, 6>{0x01010706, 0, 0, 0, 15, 1}));
    EXPECT_EQ(desc.render_target_count, 1u);
    EXPECT_EQ(desc.render_target_formats[0], 28u);
    EXPECT_EQ(desc.depth_format, 0u);
    EXPECT_EQ(desc.sample_count, 1u);
    // The backend keeps a copy of the vertex shader bytes only, so the second array of
    // FakeUiShaderCode, 5 to 8, is not compared.
    EXPECT_EQ(backend_.pipeline_bytecode[i], (std::vector<std::uint8_t>{1, 2, 3, 4}));
    const std::vector<NativeBackendInputElement>& layout = backend_.pipeline_layouts[i];
    ASSERT_EQ(layout.size(), 3u);
    const char* names[] = {"POSITION", "TEXCOORD", "COLOR"};
    const std::uint32_t formats[] = {16, 16, 28};
    // Two floats of position take bytes 0 to 7, two of texture coordinates 8 to 15, and the
    // four-byte colour starts at 16. That makes the 20-byte stride expected in the draw tests.
    const std::uint32_t offsets[] = {0, 8, 16};
    for (std::size_t e = 0; e < 3; ++e) {
      EXPECT_STREQ(layout[e].semantic_name, names[e]);
      EXPECT_EQ(layout[e].semantic_index, 0u);
      EXPECT_EQ(layout[e].format, formats[e]);
      EXPECT_EQ(layout[e].aligned_byte_offset, offsets[e]);
      EXPECT_EQ(layout[e].input_slot_class, 0u);
    }
  }
  // No texture has been requested through CreateTexture yet, so this one sampler was made during
  // construction.
  ASSERT_EQ(backend_.samplers.size(), 1u);
  const NativeSamplerDesc& sampler = backend_.samplers[0]->desc;
  EXPECT_EQ(sampler.min_filter, 0u);
  EXPECT_EQ(sampler.mag_filter, 0u);
  EXPECT_EQ(sampler.address_u, 2u);
  EXPECT_EQ(sampler.address_w, 2u);
  EXPECT_EQ(sampler.max_anisotropy, 1u);
  EXPECT_EQ(sampler.max_lod, std::numeric_limits<float>::max());
}

TEST_F(BackendUiRendererTest, TexturesAreCheckedAndGetTheirSampler) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::size_t bytes;
    bool linear;
    bool repeat;
    std::string error;
  };
  // Data must be exactly width * height * 4 bytes: 2 * 3 * 4 = 24 passes, while 23 and 28 fail.
  // The zero-width and 16385-wide rows carry a matching byte count, so the dimension alone is what
  // gets them refused.
  const Case cases[] = {
      {2, 3, 24, true, true, "no error"},
      {2, 3, 24, false, false, "no error"},
      {0, 3, 0, false, false, "invalid backend UI texture dimensions/data"},
      {16385, 1, 16385 * 4, false, false, "invalid backend UI texture dimensions/data"},
      {2, 3, 23, false, false, "invalid backend UI texture dimensions/data"},
      {2, 3, 28, false, false, "invalid backend UI texture dimensions/data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const std::vector<std::uint8_t> pixels(c.bytes, 0x40);
    NativeBackendUiTexture texture;
    EXPECT_EQ(ErrorOf([&] { texture = renderer_.CreateTexture(c.width, c.height, pixels, c.linear, c.repeat); }),
              c.error);
    // After a refusal the assignment inside the lambda never ran, so texture.texture must not be
    // dereferenced below.
    if (c.error != "no error") continue;
    const auto& recorded = static_cast<const RecordedTexture&>(*texture.texture);
    EXPECT_EQ(recorded.desc.width, c.width);
    EXPECT_EQ(recorded.desc.format, 28u);
    EXPECT_EQ(recorded.desc.mip_levels, 1u);
    EXPECT_EQ(recorded.contents, pixels);
    const NativeSamplerDesc& sampler = static_cast<const testing::RecordedSampler*>(texture.sampler)->desc;
    // The linear flag changes the min and mag filters but leaves the mip filter at 0, and repeat
    // changes the address mode independently of it.
    EXPECT_EQ(sampler.min_filter, c.linear ? 1u : 0u);
    EXPECT_EQ(sampler.mag_filter, c.linear ? 1u : 0u);
    EXPECT_EQ(sampler.mip_filter, 0u);
    EXPECT_EQ(sampler.address_v, c.repeat ? 0u : 2u);
  }
}

TEST_F(BackendUiRendererTest, AnIndexedDrawRecordsTheWholeStateAndUnbindsItsTexture) {
  const std::vector<std::uint8_t> pixels(4, 0x80);
  NativeBackendUiTexture texture = renderer_.CreateTexture(1, 1, pixels, true, false);
  // Ids are read back from the recorded objects instead of being written as numbers, so creating
  // one more resource earlier on would not break the expected text.
  const int texture_id = static_cast<RecordedTexture&>(*texture.texture).id;
  const std::vector<NativeUiVertex> vertices = Vertices(4);
  const std::vector<std::uint16_t> indices = {0, 1, 2, 2, 3, 0};
  // Calls the renderer directly rather than the Upload helper, because the two update lines must
  // remain at the head of the log.
  EXPECT_EQ(renderer_.UploadBatch(backend_.recorder, vertices, indices), 4u);
  const int vertex_id = static_cast<const RecordedBuffer*>(renderer_.VertexBuffer())->id;
  const int index_id = static_cast<const RecordedBuffer*>(renderer_.IndexBuffer())->id;
  // The negative corner shows up as 0 0 in the log, as the scissor is cut to the target. The right
  // and bottom edges stay 10 although the logical size is half the target's: scissors are in
  // target pixels and are not scaled.
  NativeUiDrawCommand command = Command(6, {-50, -50, 10, 10});
  command.texture = &texture;
  command.base_vertex = 0;
  renderer_.Draw(backend_.recorder, target_, 640.0f, 360.0f, command);
  // The projection comes from the logical size: 2 / 640 = 0.003125 and -2 / 360 = -0.00555556,
  // with offsets -1 and 1. The viewport uses the target's 1280 by 720 instead. Update sizes are 4
  // * 20 = 80 and 6 * 2 = 12 bytes. The last line unbinds the texture after the draw, so it is no
  // longer bound when a later pass wants to render into it.
  const std::vector<std::string> expected = {
      "update buffer=" + std::to_string(vertex_id) + " offset=0 bytes=80",
      "update buffer=" + std::to_string(index_id) + " offset=0 bytes=12",
      "targets count=1 depth=0",
      "pipeline topology=0",
      "viewport 0 0 1280 720 0 1",
      "scissor 0 0 10 10 enabled=1",
      "constants stage=0 slot=0 0.003125 -0.00555556 -1 1",
      "vertex_buffer slot=0 buffer=" + std::to_string(vertex_id) + " stride=20 offset=0",
      "texture stage=1 slot=0 id=" + std::to_string(texture_id),
      "sampler stage=1 slot=0 set=1",
      "index_buffer buffer=" + std::to_string(index_id) + " bits=16 offset=0",
      "draw_indexed count=6 first=0 base=0",
      "texture stage=1 slot=0 id=-1",
  };
  EXPECT_EQ(Calls(), expected);
}

TEST_F(BackendUiRendererTest, ALineDrawWithoutIndicesUsesTheLinePipelineAndTheWhiteTexture) {
  Upload(6);
  NativeUiDrawCommand command = Command(4);
  command.topology = 1;
  // Without indices the base vertex becomes the first vertex of the draw: 2 + 4 = 6 uses up the
  // uploaded batch exactly.
  command.base_vertex = 2;
  renderer_.Draw(backend_.recorder, target_, 1280.0f, 720.0f, command);
  // Ten lines make up a draw without indices: targets, pipeline, viewport, scissor, constants,
  // vertex buffer, texture, sampler, draw and the final unbind. The positions checked below count
  // from zero in that order.
  ASSERT_EQ(Calls().size(), 10u);
  EXPECT_EQ(Calls()[1], "pipeline topology=2");
  EXPECT_EQ(Calls()[6], "texture stage=1 slot=0 id=1") << "the white texture, made first";
  EXPECT_EQ(Calls()[8], "draw count=4 first=2");
}

TEST_F(BackendUiRendererTest, DrawDimensionsCountsAndProjectionAreChecked) {
  // Twelve vertices are more than the largest count below needs, so a refusal can't come from the
  // vertex range check instead.
  Upload(12);
  struct Case {
    float width;
    float height;
    std::uint32_t target_width;
    std::uint32_t count;
    std::uint8_t topology;
    std::string error;
  };
  const std::string dimensions = "invalid backend UI draw dimensions/count";
  // Topology 0 needs a multiple of three and topology 1 a multiple of two, hence 4 and 3 are
  // refused respectively; topology 2 is refused even with 3. The width 1e-45 is positive and
  // finite, so it passes the dimension check, but 2 divided by it is beyond the float range and
  // trips the separate projection check.
  const Case cases[] = {
      {0.0f, 720.0f, 1280, 3, 0, dimensions},
      {1280.0f, -1.0f, 1280, 3, 0, dimensions},
      {kNaN, 720.0f, 1280, 3, 0, dimensions},
      {1280.0f, kInfinity, 1280, 3, 0, dimensions},
      {1280.0f, 720.0f, 1280, 4, 0, dimensions},
      {1280.0f, 720.0f, 1280, 3, 1, dimensions},
      {1280.0f, 720.0f, 1280, 3, 2, dimensions},
      {1280.0f, 720.0f, 0, 3, 0, dimensions},
      {1280.0f, 720.0f, 16385, 3, 0, dimensions},
      {1e-45f, 720.0f, 1280, 3, 0, "backend UI projection overflows"},
      {1280.0f, 720.0f, 1280, 6, 0, "no error"},
      {1280.0f, 720.0f, 1280, 4, 1, "no error"},
      // Nothing to draw: no checks.
      {0.0f, kNaN, 0, 0, 7, "no error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.width) + " " + std::to_string(c.count));
    // Set again for each case, since target_ is shared by the whole loop and a bad width would
    // otherwise leak into the next row.
    target_.width = c.target_width;
    NativeUiDrawCommand command = Command(c.count);
    command.topology = c.topology;
    Calls().clear();
    EXPECT_EQ(DrawError(command, c.width, c.height), c.error);
    // A count of zero returns before the other checks and records nothing, which is why it is
    // grouped with the refused cases.
    if (c.error != "no error" || c.count == 0) {
      EXPECT_TRUE(Calls().empty());
    }
  }
}

TEST_F(BackendUiRendererTest, VertexAndIndexRangesAreCheckedAgainstTheBatch) {
  struct Case {
    std::size_t vertices;
    std::vector<std::uint16_t> indices;
    std::uint32_t count;
    std::uint32_t index_offset;
    std::int32_t base_vertex;
    std::string error;
  };
  // Plain draws need base + count within the batch: 3 + 3 = 6 fits six vertices, 4 + 3 = 7
  // doesn't. Indexed draws are checked twice, first offset + count against the index list (3 + 6 =
  // 9 of 6 fails), then index + base against the vertices: index 2 with base 1 reaches vertex 3 of
  // four, with base 2 it reaches 4 and fails.
  const Case cases[] = {
      {6, {}, 6, 0, 0, "no error"},
      {6, {}, 3, 0, 3, "no error"},
      {6, {}, 3, 0, 4, "backend UI vertex range out of bounds"},
      {6, {}, 3, 0, -1, "backend UI vertex range out of bounds"},
      {4, {0, 1, 2, 2, 3, 0}, 3, 3, 0, "no error"},
      {4, {0, 1, 2, 2, 3, 0}, 6, 3, 0, "backend UI index range out of bounds"},
      {4, {0, 1, 2, 2, 3, 0}, 3, 0, -1, "backend UI indexed vertex out of bounds"},
      {4, {0, 1, 4}, 3, 0, 0, "backend UI indexed vertex out of bounds"},
      {4, {0, 1, 2}, 3, 0, 1, "no error"},
      {4, {0, 1, 2}, 3, 0, 2, "backend UI indexed vertex out of bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.vertices) + " " + std::to_string(c.base_vertex));
    Upload(c.vertices, c.indices);
    NativeUiDrawCommand command = Command(c.count);
    command.index_offset = c.index_offset;
    command.base_vertex = c.base_vertex;
    EXPECT_EQ(DrawError(command), c.error);
    if (c.error != "no error") {
      EXPECT_TRUE(Calls().empty());
    }
  }
}

TEST_F(BackendUiRendererTest, ARefusedBatchLeavesTheRendererEmpty) {
  Upload(6, {0, 1, 2});
  std::vector<NativeUiVertex> bad_u = Vertices(3);
  bad_u[1].u = kNaN;
  std::vector<NativeUiVertex> bad_x = Vertices(3);
  bad_x[2].x = -kInfinity;
  std::vector<NativeUiVertex> any_colour = Vertices(3);
  // Colour is a packed integer, not a float, so no bit pattern in it can count as nonfinite.
  any_colour[0].color = 0x12345678u;
  const std::vector<std::uint16_t> three = {0, 1, 2};
  struct Case {
    std::vector<NativeUiVertex> vertices;
    std::vector<std::uint16_t> indices;
    std::string error;
  };
  const Case cases[] = {
      {{}, three, "backend UI batch exceeds bounds"},
      {bad_u, three, "backend UI vertex is nonfinite"},
      {bad_x, {}, "backend UI vertex is nonfinite"},
      {any_colour, three, "no error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Puts a valid batch back before each case, so that the zero counts below prove the refused
    // upload dropped it.
    Upload(6, {0, 1, 2});
    EXPECT_EQ(ErrorOf([&] { renderer_.UploadBatch(backend_.recorder, c.vertices, c.indices); }), c.error);
    if (c.error == "no error") continue;
    EXPECT_EQ(renderer_.VertexCount(), 0u);
    EXPECT_TRUE(renderer_.Indices().empty());
    // With the index list gone the command is treated as a plain draw, so the message names the
    // vertex range, not the index range.
    EXPECT_EQ(DrawError(Command(3)), "backend UI vertex range out of bounds");
  }
}

TEST_F(BackendUiRendererTest, OversizedBatchesAreRefused) {
  // One past 2^20 vertices and one past 2^22 indices. Each is passed with an otherwise acceptable
  // partner, so a single limit is tested at a time.
  const std::vector<NativeUiVertex> too_many_vertices(0x100001);
  const std::vector<std::uint16_t> too_many_indices(0x400001);
  const std::vector<NativeUiVertex> three = Vertices(3);
  EXPECT_EQ(ErrorOf([&] { renderer_.UploadBatch(backend_.recorder, too_many_vertices, {}); }),
            "backend UI batch exceeds bounds");
  EXPECT_EQ(ErrorOf([&] { renderer_.UploadBatch(backend_.recorder, three, too_many_indices); }),
            "backend UI batch exceeds bounds");
  // A size refusal has to come before the first buffer update, otherwise an update line would show
  // here.
  EXPECT_TRUE(Calls().empty());
}

TEST_F(BackendUiRendererTest, ScissorIsClampedAndAnEmptyOneRecordsNothing) {
  Upload(3);
  struct Case {
    NativeUiScissor scissor;
    std::string recorded;
  };
  // After clamping, 1300 to 1400 becomes 1280 to 1280, which has no width, and 720 to 800 likewise
  // has no height. Such a draw is skipped silently: no exception and no state changes.
  const Case cases[] = {
      {{-50, -50, 10, 10}, "scissor 0 0 10 10 enabled=1"},
      {{1200, 700, 1400, 900}, "scissor 1200 700 1280 720 enabled=1"},
      {{1300, 0, 1400, 720}, ""},
      {{0, 720, 1280, 800}, ""},
      {{10, 10, 10, 20}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    Calls().clear();
    EXPECT_EQ(DrawError(Command(3, c.scissor)), "no error");
    if (c.recorded.empty()) {
      EXPECT_TRUE(Calls().empty());
    } else {
      ASSERT_EQ(Calls().size(), 10u);
      EXPECT_EQ(Calls()[3], c.recorded);
    }
  }
}

TEST_F(BackendUiRendererTest, TheTargetsOwnTextureAndIncompleteTexturesAreRefused) {
  Upload(3);
  NativeBackendUiTexture complete;
  // Ids 97 and 96 are set by hand because these textures bypass CreateTexture; they differ from
  // the 99 of the target's own texture.
  complete.texture = std::make_unique<RecordedTexture>(97, NativeBackendTextureDesc{}, NativeByteSpan{});
  complete.sampler = backend_.samplers.front().get();
  NativeBackendUiTexture no_sampler;
  no_sampler.texture = std::make_unique<RecordedTexture>(96, NativeBackendTextureDesc{}, NativeByteSpan{});
  NativeBackendUiTexture no_texture;
  no_texture.sampler = backend_.samplers.front().get();
  NativeUiDrawCommand command = Command(3);
  for (const NativeBackendUiTexture* texture : {&no_sampler, &no_texture}) {
    command.texture = texture;
    EXPECT_EQ(DrawError(command), "invalid backend UI texture");
  }
  EXPECT_TRUE(Calls().empty());
  command.texture = &complete;
  EXPECT_EQ(DrawError(command), "no error");
  Calls().clear();
  // Makes the target report the very texture that was just accepted, so the refusal depends on the
  // pointers being equal and not on the texture's contents.
  target_.sampled = complete.texture.get();
  EXPECT_EQ(DrawError(command), "invalid backend UI texture");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(BackendUiRendererTest, BuffersAreExactlySizedPerBatchAndKeptForAnEmptyOne) {
  Upload(8, {0, 1, 2, 3, 4, 5});
  const NativeBackendBuffer* first_vertices = renderer_.VertexBuffer();
  const NativeBackendBuffer* first_indices = renderer_.IndexBuffer();
  // Sizes follow the batch exactly: 8 * 20 = 160 bytes of vertices and 6 * 2 = 12 bytes of
  // indices.
  EXPECT_EQ(first_vertices->Size(), 160u);
  EXPECT_EQ(first_indices->Size(), 12u);
  const auto& desc = static_cast<const RecordedBuffer*>(first_vertices)->desc;
  EXPECT_TRUE(desc.vertex && desc.dynamic && !desc.index && !desc.constant);
  EXPECT_TRUE(static_cast<const RecordedBuffer*>(first_indices)->desc.index);

  Upload(8, {5, 4, 3, 2, 1, 0});
  EXPECT_EQ(renderer_.VertexBuffer(), first_vertices) << "same size, same buffer";
  // A smaller batch must also replace the buffers; capacity is not kept for later. The expected
  // sizes are 4 * 20 = 80 and 3 * 2 = 6 bytes.
  Upload(4, {0, 1, 2});
  EXPECT_EQ(renderer_.VertexBuffer()->Size(), 80u);
  EXPECT_EQ(renderer_.IndexBuffer()->Size(), 6u);
  // Fetched again because the pointers taken before the resize may refer to buffers that have been
  // destroyed.
  const NativeBackendBuffer* second_vertices = renderer_.VertexBuffer();
  const NativeBackendBuffer* second_indices = renderer_.IndexBuffer();
  EXPECT_EQ(renderer_.UploadBatch(backend_.recorder, {}, {}), 0u);
  EXPECT_TRUE(Calls().empty()) << "an empty batch uploads nothing";
  EXPECT_EQ(renderer_.VertexBuffer(), second_vertices);
  EXPECT_EQ(renderer_.IndexBuffer(), second_indices);
}

}  // namespace
}  // namespace qel::native
