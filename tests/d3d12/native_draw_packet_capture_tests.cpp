/*
 * Checks a recorder that captures draws as packets and passes them to device recorders on Flush,
 * here fakes that log their calls. It first pins down the hash of constant bytes, then covers what
 * capture saves: draws folded into instances, transient vertices appended to one stream, and
 * constant images stored once. The rest covers refusals, which must come from the faulty call
 * itself, leave the recorder usable and match what a device recorder says. State set on the
 * recorder stays bound for later draws, and a draw stays pending until Flush, so Reset before that
 * is refused.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "d3d12/native_draw_packet_test_support.h"
#include "native_graphics/backend/draw_packets/native_draw_packet_recorder.h"

namespace qel::native {
namespace {

using testing::ConstantImage;
using testing::FakeBuffer;
using testing::FakePipeline;
using testing::FakeTexture;
using testing::FakeTimestamps;
using testing::PacketRig;

TEST(HashConstantBytes, EmptyBytesMixOnlyTheStartingLanes) {
  // With no bytes to read, the four lanes keep their starting values. They are joined after
  // rotations by 0, 17, 31 and 47, then passed through the closing shift, multiply and shift, so
  // the hash of nothing is not zero.
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ std::rotl(0xC2B2AE3D27D4EB4Full, 17) ^
                    std::rotl(0x165667B19E3779F9ull, 31) ^ std::rotl(0x27D4EB2F165667C5ull, 47);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  EXPECT_EQ(HashConstantBytes({}), x);
}

// Worked out by hand from the lane rules: 5 bytes take the byte tail, 45 a
// dense block, a word and the last word, 203 the dense head, the sparse words
// and the last word. Byte i is (7i + 3) mod 256.
TEST(HashConstantBytes, KnownVectors) {
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {5, 0xE784D5C77E6A6BC5ull}, {45, 0x65C35EEC00DAC5F2ull}, {203, 0x24156F78339175D2ull}};
  for (const auto& [size, expected] : cases) {
    std::vector<std::uint8_t> bytes(size);
    // The cast wraps the pattern: byte 36 is 255 and byte 37 is 262 mod 256, which is 6.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(7 * i + 3);
    EXPECT_EQ(HashConstantBytes(bytes), expected) << size;
  }
}

// Two images that differ only in skipped bytes get the same hash, so an equal hash does not prove
// equal content, and code that shares images by hash still has to compare the bytes.
TEST(HashConstantBytes, PastTheFirst128BytesOnlyOneWordIn64Counts) {
  struct Case {
    std::size_t size;
    std::size_t changed;
    bool hash_changes;
  };
  const Case cases[] = {
      {256, 0, true},     // dense head
      {256, 127, true},   // last dense byte
      {256, 130, true},   // the word at 128
      {256, 140, false},  // between sampled words
      {256, 195, true},   // the word at 192
      {256, 200, false},  // just past it
      {256, 230, false},  // skipped
      {256, 250, true},   // the closing word at n - 8
      {5, 4, true},       // short input: every byte
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = ConstantImage(c.size, 3);
    const std::uint64_t before = HashConstantBytes(bytes);
    // XOR with a non-zero value always alters the byte, so an unchanged hash means that the byte
    // was not read.
    bytes[c.changed] ^= 0x5A;
    EXPECT_EQ(HashConstantBytes(bytes) != before, c.hash_changes) << c.size << " @" << c.changed;
  }
}

// A pipeline that folds draws differing only in a world matrix at bytes
// 64..127 of vertex constant slot 0.
struct FoldingPipeline {
  // The base pipeline points at the instanced member of this same object. A copy would still point
  // into the source object, so the struct has to stay where it was built.
  FoldingPipeline() {
    base.instanced_variant = &instanced;
    base.patch_slot = 0;
    base.patch_offset = 64;
  }
  FakePipeline base;
  FakePipeline instanced;
};

// Bytes 0..63 and 128..255 are the same for every object; only the 64-byte matrix differs.
std::vector<std::uint8_t> ObjectConstants(std::uint32_t object) {
  std::vector<std::uint8_t> bytes = ConstantImage(256, 7);
  for (std::size_t i = 64; i < 128; ++i) bytes[i] = static_cast<std::uint8_t>(object + i);
  // The index is stored in two bytes because the fill above repeats after 256 objects. Object 299
  // gives 43 and 1, while object 43 gives 43 and 0.
  bytes[64] = static_cast<std::uint8_t>(object);
  bytes[65] = static_cast<std::uint8_t>(object >> 8);
  return bytes;
}

TEST(DrawPacketCapture, ThreeHundredWorldMatricesFoldInto256And44Instances) {
  struct Case {
    std::uint32_t patch_capture;
    std::uint64_t constants_reused;
  };
  // With patch capture on, the first draw supplies the image and the other 299 reuse it. With it
  // off nothing is reused, yet the folded output must be identical.
  for (const Case c : {Case{1, 299}, Case{0, 0}}) {
    PacketRig rig(1);
    FoldingPipeline pipelines;
    FakeBuffer vertices;
    FakeBuffer indices;
    NativeParallelRecorder& recorder = *rig.recorder;
    recorder.SetConstantPatching(true, c.patch_capture);
    recorder.SetPipeline(pipelines.base);
    recorder.SetVertexBuffer(0, vertices, 32, 0);
    recorder.SetIndexBuffer(indices, false, 0);
    for (std::uint32_t i = 0; i < 300; ++i) {
      recorder.SetConstants(NativeShaderStage::Vertex, 0, ObjectConstants(i));
      recorder.DrawIndexed(36, 0, 0);
    }
    recorder.Flush(false);

    const auto draws = rig.fakes[0]->Named("DrawIndexedInstanced");
    // A group holds at most 256 instances, so 300 draws become 256 + 44.
    ASSERT_EQ(draws.size(), 2u) << c.patch_capture;
    EXPECT_EQ(draws[0].args[1], 256);
    EXPECT_EQ(draws[1].args[1], 44);
    const auto streams = rig.fakes[0]->Named("SetTransientVertices");
    ASSERT_EQ(streams.size(), 2u);
    // The matrices travel as a vertex stream at slot 15 with a stride of 64, giving 256 x 64 =
    // 16384 bytes and then 44 x 64 = 2816.
    EXPECT_EQ(streams[0].args, (std::vector<std::int64_t>{15, 64}));
    ASSERT_EQ(streams[0].bytes.size(), 16384u);
    ASSERT_EQ(streams[1].bytes.size(), 2816u);
    // Instance i must find its own matrix at offset 64 x i, so the folding has to keep the draw
    // order.
    for (std::uint32_t i : {0u, 1u, 255u}) {
      EXPECT_EQ(0, std::memcmp(streams[0].bytes.data() + 64 * i, ObjectConstants(i).data() + 64, 64)) << i;
    }
    // The last draw, 299, is instance 43 of the second group, since 299 - 256 = 43.
    EXPECT_EQ(0, std::memcmp(streams[1].bytes.data() + 64 * 43, ObjectConstants(299).data() + 64, 64));
    for (const auto& call : rig.fakes[0]->Named("SetPipeline")) EXPECT_EQ(call.object, &pipelines.instanced);

    const NativeBackendStatistics stats = recorder.Statistics();
    EXPECT_EQ(stats.draws, 300u);
    EXPECT_EQ(stats.instancing_groups, 2u);
    // The first draw of a group is not counted as folded: 300 draws less 2 groups is 298.
    EXPECT_EQ(stats.folded_draws, 298u);
    EXPECT_EQ(stats.constants_reused, c.constants_reused);
    EXPECT_EQ(stats.serial_flushes, 1u);
  }
}

TEST(DrawPacketCapture, TransientDrawsAppendUpToOneMebibyte) {
  struct Case {
    const char* what;
    NativeBackendTopology topology;
    std::uint32_t stride;
    std::uint32_t count;
    std::uint32_t first_vertex;
    bool hint;
    int draws;
    std::vector<std::int64_t> device_counts;
    std::uint64_t appended;
  };
  // Four point draws of 65536 x 4 bytes fill exactly 1 MiB and still merge; a fifth starts a new
  // stream. A line draw is 4094 x 64 = 262016 bytes, so four make 1048064, and the fifth moves
  // over whole although 512 bytes are left.
  const Case cases[] = {
      {"small triangles", NativeBackendTopology::TriangleList, 16, 3, 0, true, 10, {30}, 9},
      {"first vertex 1", NativeBackendTopology::TriangleList, 16, 3, 1, true, 3, {3, 3, 3}, 0},
      {"no hint", NativeBackendTopology::TriangleList, 16, 3, 0, false, 3, {3, 3, 3}, 0},
      {"strips never", NativeBackendTopology::TriangleStrip, 16, 3, 0, true, 2, {3, 3}, 0},
      {"not whole triangles", NativeBackendTopology::TriangleList, 16, 4, 0, true, 2, {4, 4}, 0},
      {"exactly 1 MiB", NativeBackendTopology::PointList, 4, 65536, 0, true, 4, {262144}, 3},
      {"one draw past 1 MiB", NativeBackendTopology::PointList, 4, 65536, 0, true, 5, {262144, 65536}, 3},
      {"lines past 1 MiB", NativeBackendTopology::LineList, 64, 4094, 0, true, 5, {16376, 4094}, 3},
  };
  for (const Case& c : cases) {
    PacketRig rig(1);
    FakePipeline pipeline;
    // Appending needs both this pipeline flag and the hint on the recorder; the case without the
    // hint keeps its three draws apart.
    pipeline.append_batching = true;
    NativeParallelRecorder& recorder = *rig.recorder;
    recorder.SetPatchHint(c.hint);
    recorder.SetPipeline(pipeline);
    recorder.SetTopology(c.topology);
    for (int i = 0; i < c.draws; ++i) {
      std::vector<std::uint8_t> vertices(std::size_t{c.stride} * c.count, static_cast<std::uint8_t>(i));
      recorder.SetTransientVerticesVector(0, vertices, c.stride);
      recorder.Draw(c.count, c.first_vertex);
    }
    recorder.Flush(false);
    std::vector<std::int64_t> counts;
    for (const auto& call : rig.fakes[0]->Named("Draw")) counts.push_back(call.args[0]);
    EXPECT_EQ(counts, c.device_counts) << c.what;
    const auto streams = rig.fakes[0]->Named("SetTransientVertices");
    ASSERT_EQ(streams.size(), c.device_counts.size()) << c.what;
    // The merged stream holds the vertices of all its draws: ten triangles of three 16-byte
    // vertices make 480 bytes.
    EXPECT_EQ(streams[0].bytes.size(), std::size_t(c.device_counts[0] * c.stride)) << c.what;
    // Each draw filled its vertices with its own index: the first device
    // stream ends with the last draw merged into it.
    EXPECT_EQ(streams[0].bytes.back(), c.device_counts[0] / c.count - 1) << c.what;
    // Only draws joined to an earlier one count, so ten draws merged into one give 9.
    EXPECT_EQ(recorder.Statistics().appended_draws, c.appended) << c.what;
  }
}

// The appended draw is replayed with the first draw's streams, so every
// stream but 0 must be bound alike.
TEST(DrawPacketCapture, AppendingNeedsStreamsOneToFifteenAlike) {
  FakeBuffer first;
  FakeBuffer second;
  struct Case {
    const char* what;
    std::uint32_t slot;
    bool other_buffer;
    std::uint32_t stride;
    std::uint32_t offset;
    std::uint64_t appended;
  };
  // The second draw differs from the first in one property at a time, at slots 1, 7 and 15, so a
  // comparison that left out a field or stopped before the last stream would fail a case.
  const Case cases[] = {
      {"the same buffer at stream 1", 1, false, 12, 0, 1},
      {"another buffer at stream 1", 1, true, 12, 0, 0},
      {"another stride at stream 7", 7, false, 16, 0, 0},
      {"another offset at stream 15", 15, false, 12, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PacketRig rig(1);
    FakePipeline pipeline;
    pipeline.append_batching = true;
    NativeParallelRecorder& recorder = *rig.recorder;
    recorder.SetPatchHint(true);
    recorder.SetPipeline(pipeline);
    recorder.SetTopology(NativeBackendTopology::TriangleList);
    for (int i = 0; i < 2; ++i) {
      std::vector<std::uint8_t> vertices(48, static_cast<std::uint8_t>(i));
      recorder.SetTransientVerticesVector(0, vertices, 16);
      // The first draw sets the reference binding of stride 12 and offset 0; the second binds what
      // the case names.
      if (i == 0) {
        recorder.SetVertexBuffer(c.slot, first, 12, 0);
      } else {
        recorder.SetVertexBuffer(c.slot, c.other_buffer ? second : first, c.stride, c.offset);
      }
      recorder.Draw(3, 0);
    }
    recorder.Flush(false);
    EXPECT_EQ(recorder.Statistics().appended_draws, c.appended);
    // A merged pair leaves one device draw, a refused merge leaves both.
    EXPECT_EQ(rig.fakes[0]->Named("Draw").size(), 2 - c.appended);
  }
}

TEST(DrawPacketCapture, ConstantImagesAreCopiedOncePerContent) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> images;  // seeds bound in turn at vertex slot 0
    std::uint64_t interned;
    std::uint64_t copied_images;
  };
  // The sequence 1, 2, 1 shows that a match is sought among earlier images and not just the latest
  // one: two copies of 256 bytes are made and the third bind shares the first.
  const Case cases[] = {
      {"same bytes twice", {1, 1}, 1, 1},
      {"back to an earlier image", {1, 2, 1}, 1, 2},
      {"all different", {1, 2, 3}, 0, 3},
  };
  for (const Case& c : cases) {
    PacketRig rig(1);
    for (std::uint32_t seed : c.images) {
      rig.recorder->SetConstants(NativeShaderStage::Vertex, 0, ConstantImage(256, seed));
    }
    // There is no draw here, so the counters must already change when the constants are set.
    const NativeBackendStatistics stats = rig.recorder->Statistics();
    EXPECT_EQ(stats.constant_images_interned, c.interned) << c.what;
    EXPECT_EQ(stats.constant_interned_bytes, 256 * c.interned) << c.what;
    EXPECT_EQ(stats.constant_snapshot_bytes, 256 * c.copied_images) << c.what;
  }
}

TEST(DrawPacketCapture, AfterSixtyFourMissesOnlyEverySixteenthStoreLooksUp) {
  PacketRig rig(1);
  NativeParallelRecorder& recorder = *rig.recorder;
  auto bind = [&](std::uint32_t seed) { recorder.SetConstants(NativeShaderStage::Pixel, 0, ConstantImage(32, seed)); };
  // These 64 binds all miss, which builds up the streak after which most lookups are skipped.
  for (std::uint32_t seed = 0; seed < 64; ++seed) bind(seed);
  // Images 0..14 are in the table, but the next 15 stores skip the lookup.
  for (std::uint32_t seed = 0; seed < 15; ++seed) bind(seed);
  // All 15 images were stored before, so a count of zero shows that skipped lookups copy the bytes
  // again even where a match exists.
  EXPECT_EQ(recorder.Statistics().constant_images_interned, 0u);
  bind(15);  // the sixteenth looks up and hits
  EXPECT_EQ(recorder.Statistics().constant_images_interned, 1u);
  bind(16);  // the hit reset the streak
  EXPECT_EQ(recorder.Statistics().constant_images_interned, 2u);
}

TEST(DrawPacketCapture, RefusesCallsOutsideItsArrays) {
  struct Case {
    const char* what;
    std::function<void(NativeParallelRecorder&)> call;
    const char* message;  // null: an out-of-range error
  };
  FakeBuffer buffer;
  FakeTexture texture;
  // Four timestamps make 0..3 valid. Resolving three from index 2 would reach index 4, and a count
  // of zero is refused as well.
  FakeTimestamps timestamps(4);
  FakePipeline pipeline;
  // Every target is null, so the count alone must cause the refusal.
  std::vector<NativeBackendRenderTarget*> nine(9, nullptr);
  const Case cases[] = {
      {"vertex buffer 16", [&](auto& r) { r.SetVertexBuffer(16, buffer, 16, 0); }, nullptr},
      {"texture 16", [&](auto& r) { r.SetTextures(NativeShaderStage::Pixel, 16, &texture); }, nullptr},
      {"constants 14", [&](auto& r) { r.SetConstants(NativeShaderStage::Vertex, 14, ConstantImage(16, 1)); }, nullptr},
      {"nine targets", [&](auto& r) { r.SetRenderTargets(nine, nullptr); }, "too many render targets in a draw packet"},
      {"no pipeline", [&](auto& r) { r.Draw(3, 0); }, "draw packet has no pipeline"},
      {"empty stack", [&](auto& r) { r.PopState(); }, "parallel recorder state stack underflow"},
      {"timestamp at count", [&](auto& r) { r.WriteTimestamp(timestamps, 4); }, "timestamp range outside its set"},
      {"resolve none", [&](auto& r) { r.ResolveTimestamps(timestamps, 0, 0); }, "timestamp range outside its set"},
      {"resolve past end", [&](auto& r) { r.ResolveTimestamps(timestamps, 2, 3); }, "timestamp range outside its set"},
      {"empty transient", [&](auto& r) { r.SetTransientVertices(0, {}, 16); },
       "transient vertices need at least one byte"},
      {"reset with pending",
       [&](auto& r) {
         // The draw is still pending because nothing flushed it, and a reset at this point would
         // lose it.
         r.SetPipeline(pipeline);
         r.Draw(3, 0);
         r.Reset();
       },
       "reset would discard unsubmitted geometry"},
  };
  for (const Case& c : cases) {
    // Each case gets a new recorder, since the missing pipeline and the empty state stack depend
    // on nothing having been set before.
    PacketRig rig(1);
    // std::out_of_range derives from std::logic_error, so the handler for std::runtime_error below
    // would not catch it and these cases need their own check.
    if (c.message == nullptr) {
      EXPECT_THROW(c.call(*rig.recorder), std::out_of_range) << c.what;
      continue;
    }
    try {
      c.call(*rig.recorder);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message) << c.what;
    }
  }
}

TEST(DrawPacketCapture, ConstructionNeedsOneToThirtyTwoWorkersAndACallback) {
  testing::FakeRecorder fake;
  struct Case {
    std::size_t recorders;
    bool callback;
    bool accepted;
  };
  // One recorder in the list does not count as a worker: 33 recorders are 32 workers and pass, 34
  // are one too many, and a single one leaves no worker.
  for (const Case c : {Case{34, true, false}, Case{1, true, false}, Case{2, false, false}, Case{33, true, true},
                       Case{2, true, true}}) {
    NativeParallelRecorderConfig config;
    // One fake can fill every entry because the recorders are only constructed here and nothing is
    // recorded.
    config.recorders.assign(c.recorders, &fake);
    if (c.callback) config.flush = [](bool) {};
    if (c.accepted) {
      EXPECT_NO_THROW(NativeParallelRecorder{config}) << c.recorders;
      continue;
    }
    try {
      NativeParallelRecorder recorder(config);
      ADD_FAILURE() << c.recorders << ": accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "parallel recorder requires 1..32 workers and a submission callback");
    }
  }
}

// A bad argument is refused by the call that made it, with the device
// recorder's own text, whether or not workers replay the draws; the recorder
// then goes on working and no failure is stored.
TEST(DrawPacketArguments, BothModesRefuseTheOneBadCallWithTheSameMessage) {
  FakePipeline plain;
  FakePipeline blending(true);
  FakeTexture texture;
  testing::FakeSampler sampler;
  const std::vector<std::uint8_t> constants = ConstantImage(64, 1);
  struct Case {
    const char* what;
    std::function<void(NativeBackendRecorder&)> call;
    const char* message;
  };
  // Each case runs against the device recorder and the packet recorder, so a text may not depend
  // on the mode. Texture slot 16 gives a root signature message here, whereas a rig built without
  // these limits reports an out-of-range error.
  const Case cases[] = {
      {"vertex constant slot 2", [&](auto& r) { r.SetConstants(NativeShaderStage::Vertex, 2, constants); },
       "vertex constant slot 2 is outside the root signature"},
      {"pixel constant slot 1", [&](auto& r) { r.SetConstants(NativeShaderStage::Pixel, 1, constants); },
       "pixel constant slot 1 is outside the root signature"},
      {"compute constants", [&](auto& r) { r.SetConstants(NativeShaderStage::Compute, 0, constants); },
       "this root signature declares no compute stage"},
      {"vertex texture", [&](auto& r) { r.SetTextures(NativeShaderStage::Vertex, 0, &texture); },
       "this root signature declares no vertex-stage textures"},
      {"compute texture", [&](auto& r) { r.SetTextures(NativeShaderStage::Compute, 3, nullptr); },
       "this root signature declares no vertex-stage textures"},
      {"texture slot 8", [&](auto& r) { r.SetTextures(NativeShaderStage::Pixel, 8, &texture); },
       "texture slot 8 is outside the root signature"},
      {"texture slot 16", [&](auto& r) { r.SetTextures(NativeShaderStage::Pixel, 16, &texture); },
       "texture slot 16 is outside the root signature"},
      {"vertex sampler", [&](auto& r) { r.SetSamplers(NativeShaderStage::Vertex, 0, &sampler); },
       "this root signature declares no vertex-stage samplers"},
      {"sampler slot 9", [&](auto& r) { r.SetSamplers(NativeShaderStage::Pixel, 9, &sampler); },
       "sampler slot 9 is outside the root signature"},
      {"blend factor above 1",
       [&](auto& r) {
         r.SetPipeline(blending);
         // A single component just above 1 is enough to refuse the whole factor.
         r.SetBlendFactor(0.0f, 0.5f, 1.0001f, 1.0f);
       },
       "a constant blend factor outside [0,1] cannot be bound"},
      {"blend factor NaN",
       [&](auto& r) {
         r.SetPipeline(blending);
         // NaN compares false with everything, so a check for below 0 or above 1 would let it
         // through; the range test has to demand that the value lies inside.
         r.SetBlendFactor(std::nanf(""), 0.5f, 1.0f, 1.0f);
       },
       "a constant blend factor outside [0,1] cannot be bound"},
      {"blend factor never set",
       [&](auto& r) {
         // Setting the pipeline is allowed without a factor; the draw is the first call that needs
         // one.
         r.SetPipeline(blending);
         r.Draw(3, 0);
       },
       "this draw blends against a constant blend factor that was never set"},
      {"unknown topology", [&](auto& r) { r.SetTopology(static_cast<NativeBackendTopology>(7)); },
       "unknown backend topology"},
  };
  for (const Case& c : cases) {
    // Returns the refusal text, or a marker if the call went through, so that a missing refusal
    // shows up as a readable mismatch.
    auto refused = [&](NativeBackendRecorder& recorder) -> std::string {
      try {
        c.call(recorder);
      } catch (const std::runtime_error& error) {
        return error.what();
      }
      return "(accepted)";
    };
    testing::FakeRecorder direct(true);
    EXPECT_EQ(refused(direct), c.message) << c.what << " without workers";

    PacketRig rig(2, 4, true, NativeD3D12RootSignatureLimits());
    EXPECT_EQ(refused(*rig.recorder), c.message) << c.what << " with workers";
    NativeParallelRecorder& recorder = *rig.recorder;
    // The refused case may have left the blending pipeline bound, so the plain one is set before
    // work goes on.
    recorder.SetPipeline(plain);
    // Negative zero equals zero and so lies within the range.
    recorder.SetBlendFactor(0.0f, 0.5f, 1.0f, -0.0f);
    // Slot 7 is the highest texture and sampler slot these limits allow, as vertex constant slot 1
    // and pixel constant slot 0 are below, so the refusals above must not reach down to them.
    recorder.SetTextures(NativeShaderStage::Pixel, 7, &texture);
    recorder.SetSamplers(NativeShaderStage::Pixel, 7, &sampler);
    for (std::uint32_t i = 0; i < 40; ++i) {
      recorder.SetConstants(NativeShaderStage::Vertex, 1, ConstantImage(64, i));
      recorder.SetConstants(NativeShaderStage::Pixel, 0, ConstantImage(64, i + 100));
      recorder.Draw(3, 0);
    }
    EXPECT_NO_THROW(recorder.Flush(false)) << c.what;
    // How the draws are split between the two workers is left open; only the sum is fixed.
    EXPECT_EQ(rig.WorkerDraws(0) + rig.WorkerDraws(1), 40u) << c.what;
    // The refusal went to the caller, so no failure may be left over from a worker either.
    EXPECT_EQ(rig.failures_stored, 0) << c.what;
    // Reset is accepted because the flush has submitted every pending draw.
    EXPECT_NO_THROW(recorder.Reset()) << c.what;
  }
}

// On the device a factor given to a pipeline that ignores it is never
// checked; a packet would bind it again under the blending pipeline and fail
// on a worker, so capture refuses the draw instead.
TEST(DrawPacketArguments, AFactorSetBeforeItsBlendingPipelineIsRefusedAtTheDraw) {
  PacketRig rig(2, 4, true, NativeD3D12RootSignatureLimits());
  FakePipeline plain;
  FakePipeline blending(true);
  NativeParallelRecorder& recorder = *rig.recorder;
  recorder.SetPipeline(plain);
  // The plain pipeline ignores the factor, so this call passes although every component is out of
  // range.
  recorder.SetBlendFactor(2.0f, 2.0f, 2.0f, 2.0f);
  recorder.SetPipeline(blending);
  try {
    recorder.Draw(3, 0);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "a constant blend factor outside [0,1] cannot be bound");
  }
  // A valid factor replaces the bad one, and the recorder goes on without a reset.
  recorder.SetBlendFactor(1.0f, 1.0f, 1.0f, 1.0f);
  for (int i = 0; i < 8; ++i) recorder.Draw(3, 0);
  EXPECT_NO_THROW(recorder.Flush(false));
  // Eight draws and not nine: the refused draw must not have been captured.
  EXPECT_EQ(rig.WorkerDraws(0) + rig.WorkerDraws(1), 8u);
  EXPECT_EQ(rig.failures_stored, 0);
}

}  // namespace
}  // namespace qel::native
