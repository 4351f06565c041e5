/*
 * Tests the readers that turn guest memory into native render entries, from the parts up to the
 * whole: model layouts, pose vectors, render pools, node trees, sphere matrices, the previous-pose
 * rule and the registry's tables, then entries of several classes. Most tests write guest words
 * into one committed arena, run a reader and compare its result or its exact error text. A
 * registry carries the statistics that tell decoding from reuse, and a record keeps one object's
 * captures and history between reads. An entry read fills the registry's scratch entry; Publish
 * then stores a copy and marks the record as built, which gives the next read its history.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "guest_records.h"
#include "guest_records_render_registry.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/bridge/native_model_node_worlds.h"
#include "native_graphics/bridge/native_mother_sphere_math.h"
#include "native_graphics/bridge/native_render_entry_rules.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/frame/guest_model_pose_readers.h"
#include "native_graphics/hooks/frame/native_model_layout_capture.h"
#include "native_graphics/hooks/frame/native_model_node_tree.h"
#include "native_graphics/hooks/frame/native_render_attachments.h"
#include "native_graphics/hooks/frame/native_render_entry_reader.h"
#include "native_graphics/world/native_tracked_model_registry.h"

namespace qel::native::test {
namespace {

using demo::GuestPoker;
using demo::RenderModelImage;

// 8 MiB of read-write guest memory for objects, models and node tables.
constexpr std::uint32_t kArena = 0x00400000;
constexpr std::uint32_t kArenaSize = 0x00800000;
constexpr std::uint32_t kInstance = kArena;
// The storage runs up to kPoses at +0x40000. That leaves room for the largest model here: 1,024
// batches of 148 bytes take 0x25000 bytes.
constexpr std::uint32_t kModelStorage = kArena + 0x1000;
constexpr std::uint32_t kPoseHeader = kArena + 0x100;
constexpr std::uint32_t kPoses = kArena + 0x40000;
constexpr std::uint32_t kScene = 0x82000800;
// The render object the captures read their instances for.
constexpr std::uint32_t kOwner = kArena + 0x2000;

class RenderReaderTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Commit(kArena, kArenaSize, kReadWrite);
  }

  // Member initialisers run before SetUp, so the poker has its base address before the arena is
  // committed. Nothing may be written through it until SetUp is done.
  GuestPoker poker{memory.virtual_membase()};
  GuestPageCache cache{reader, nullptr};
  NativeRenderRegistry registry{32, 32};
  NativeRenderRecord record = NewNativeRenderRecord(1);
  std::mutex bridge_mutex;
  NativeWriteSubscriptions buffers;
  // Holds the addresses of the two members above, which must stay declared before it so that they
  // are destroyed after it.
  NativeModelBufferSource source{&bridge_mutex, &buffers};
  // Handed to the captures by reference. A capture that is not ready sets it to false and Capture
  // does not set it back, so a test that goes on must do that itself.
  bool ok = true;

  std::uint64_t Stat(NativeRenderStat stat) const { return registry.stats[stat]; }

  // Runs one capture for kOwner and returns its layout, which is null both for an instance that is
  // not ready and for a layout that failed. The tests tell the two apart by ok and
  // kLayoutFailures. The instance must be in the result either way. `supplied` is 0, or a pose
  // count combined with kNativeSuppliedPoseCount.
  NativeModelLayoutPtr Capture(std::uint32_t instance, std::uint32_t pose_vector, std::uint64_t supplied) {
    NativeRenderModelRef result;
    CaptureNativeModelLayout(registry, result, cache, record, kOwner, instance, pose_vector, reader, source, ok,
                             supplied);
    EXPECT_EQ(result.instance, instance);
    return result.layout;
  }
};

// --- Model layouts ---

struct LayoutCase {
  const char* name;
  // Applied to a freshly written sound model; empty where the row takes that model as it is.
  std::function<void(const GuestPoker&, const RenderModelImage&)> change;
  // 0 reads the model as pose-less, which also makes the reader ignore the skinned byte.
  std::uint32_t pose_vector;
  std::uint32_t pose_count;
  const char* error;  // "" = accepted
};

// A row changes as little as it can in a sound model, so that its error can come from one rule
// alone. Limits are tried on both sides: 64 passes are read and 65 refused, a stride of 2,048 is
// read and 2,052 refused. A stride must also be a multiple of 4 and not 0, which is why 6 fails.
// The batch extent must hold whole batches of 148 bytes, so an end 100 bytes after the begin
// fails, as does one that lies before it.
TEST_F(RenderReaderTest, ModelLayoutValidationLimits) {
  const auto batch = [](const RenderModelImage& m) { return m.batches; };
  const std::vector<LayoutCase> cases = {
      {"valid", {}, kPoseHeader, 1, ""},
      {"container 0", [](auto& p, auto& m) { p.U32(m.instance, 0); }, 0, 0,
       "native model instance names no model resource"},
      {"model node unaligned", [](auto& p, auto& m) { p.U32(m.instance + 4, m.model_node + 2); }, 0, 0,
       "native model instance names no model resource"},
      {"model node is the container's end", [](auto& p, auto& m) { p.U32(m.container + 4, m.model_node); }, 0, 0,
       "native model instance names no model resource"},
      {"container overflows", [](auto& p, auto& m) { p.U32(m.instance, 0xFFFFFFFC); }, 0, 0,
       "native model address overflow"},
      {"skinned with an empty pose", [](auto& p, auto& m) { p.U8(m.instance + 12, 1); }, kPoseHeader, 0,
       "native skinned model has an empty pose"},
      {"pose-less ignores the skinned byte", [](auto& p, auto& m) { p.U8(m.instance + 12, 1); }, 0, 0, ""},
      {"1,024 poses", {}, kPoseHeader, 1024, ""},
      {"1,025 poses", {}, kPoseHeader, 1025, "native model pose count out of range"},
      {"rigid bone at the pose count", [](auto& p, auto& m) { p.U32(demo::ModelMesh(m, 0) + 44, 1); }, kPoseHeader, 1,
       "native model mesh bone outside its pose"},
      {"skinned mesh of a skinned model is exempt",
       [](auto& p, auto& m) {
         // Byte 12 of the instance marks the model as skinned, byte 48 of a mesh marks the mesh,
         // and word 44 is the mesh's bone. Bone 7 lies outside a pose count of 1, yet the row is
         // accepted, because the bone check is for rigid meshes.
         p.U8(m.instance + 12, 1);
         p.U8(demo::ModelMesh(m, 0) + 48, 1);
         p.U8(demo::ModelMesh(m, 1) + 48, 1);
         p.U32(demo::ModelMesh(m, 0) + 44, 7);
       },
       kPoseHeader, 1, ""},
      {"4,097 meshes", [](auto& p, auto& m) { p.U32(m.model_node + 52, 4097); }, 0, 0,
       "invalid native model mesh table"},
      {"mesh table 0", [](auto& p, auto& m) { p.U32(m.model_node + 44, 0); }, 0, 0, "invalid native model mesh table"},
      {"mesh table unaligned", [](auto& p, auto& m) { p.U32(m.model_node + 44, m.mesh_table + 1); }, 0, 0,
       "invalid native model mesh table"},
      {"batches begin 0 end 0",
       [](auto& p, auto& m) { p.U32(demo::ModelMesh(m, 0) + 4, 0), p.U32(demo::ModelMesh(m, 0) + 8, 0); }, 0, 0, ""},
      {"batches end without storage", [](auto& p, auto& m) { p.U32(demo::ModelMesh(m, 0) + 4, 0); }, 0, 0,
       "native model mesh batches have an end without storage"},
      {"batch extent not of whole batches", [](auto& p, auto& m) { p.U32(demo::ModelMesh(m, 0) + 8, m.batches + 100); },
       0, 0, "invalid native model mesh batch extent"},
      {"batch end below begin", [](auto& p, auto& m) { p.U32(demo::ModelMesh(m, 0) + 8, m.batches - 148); }, 0, 0,
       "invalid native model mesh batch extent"},
      {"no material", [&](auto& p, auto& m) { p.U32(batch(m), 0); }, 0, 0, "native model batch has no material"},
      {"material unaligned", [&](auto& p, auto& m) { p.U32(batch(m), m.material + 2); }, 0, 0,
       "native model batch has no material"},
      {"65 passes", [](auto& p, auto& m) { p.U32(m.material + 24, 65); }, 0, 0,
       "native model material pass count out of range"},
      {"64 passes", [](auto& p, auto& m) { p.U32(m.material + 24, 64); }, 0, 0, ""},
      {"no pass records", [](auto& p, auto& m) { p.U32(m.material + 16, 0); }, 0, 0,
       "native model material has no pass records"},
      {"stride 2,048", [&](auto& p, auto& m) { p.U32(batch(m) + 60, 2048); }, 0, 0, ""},
      {"stride 2,052", [&](auto& p, auto& m) { p.U32(batch(m) + 60, 2052); }, 0, 0,
       "invalid native model batch stride"},
      {"stride 0", [&](auto& p, auto& m) { p.U32(batch(m) + 60, 0); }, 0, 0, "invalid native model batch stride"},
      {"stride 6", [&](auto& p, auto& m) { p.U32(batch(m) + 60, 6); }, 0, 0, "invalid native model batch stride"},
      {"declaration container 0", [&](auto& p, auto& m) { p.U32(batch(m) + 72, 0); }, 0, 0,
       "native model batch declaration iterator is at its end"},
      {"declaration node at its end", [&](auto& p, auto& m) { p.U32(batch(m) + 76, m.declaration_container + 0x10); },
       0, 0, "native model batch declaration iterator is at its end"},
      {"declaration container overflows", [&](auto& p, auto& m) { p.U32(batch(m) + 72, 0xFFFFFFFC); }, 0, 0,
       "native model address overflow"},
      {"no declaration", [](auto& p, auto& m) { p.U32(m.declaration_node + 28, 0); }, 0, 0,
       "native model batch has no declaration"},
      {"index count 0x1FFFFFE", [&](auto& p, auto& m) { p.U32(batch(m) + 140, 0x1FFFFFE); }, 0, 0, ""},
      {"index count 0x1FFFFFF", [&](auto& p, auto& m) { p.U32(batch(m) + 140, 0x1FFFFFF); }, 0, 0,
       "native model batch index count out of range"},
  };
  for (const LayoutCase& c : cases) {
    // Written anew for each row, as changes stay in guest memory. A change may therefore touch
    // only words that WriteRenderModel writes again, or it would leak into the rows after it.
    const RenderModelImage model = demo::WriteRenderModel(poker, kInstance, kModelStorage, 2, 2);
    if (c.change) c.change(poker, model);
    // ErrorOf gives the message of what the reader throws, and an empty string when it throws
    // nothing, so one comparison covers accepted and refused rows.
    const std::string error =
        ErrorOf([&] { ReadNativeModelLayout(reader, &buffers, kInstance, c.pose_vector, c.pose_count); });
    EXPECT_EQ(error, c.error) << c.name;
  }
  // The instance address itself must be neither 0 nor unaligned; this is checked before the
  // model's words matter.
  EXPECT_EQ(ErrorOf([&] { ReadNativeModelLayout(reader, &buffers, 0, 0, 0); }), "invalid native model instance");
  EXPECT_EQ(ErrorOf([&] { ReadNativeModelLayout(reader, &buffers, kInstance + 2, 0, 0); }),
            "invalid native model instance");
}

TEST_F(RenderReaderTest, ModelLayoutsHoldUpTo1024BatchesPerMesh) {
  RenderModelImage model = demo::WriteRenderModel(poker, kInstance, kModelStorage, 1, 1024);
  const NativeModelLayoutPtr layout = ReadNativeModelLayout(reader, &buffers, kInstance, 0, 0);
  ASSERT_EQ(layout->batches.size(), 1u);
  EXPECT_EQ(layout->batches[0].draws.size(), 1024u);
  // The last batch is 1,023 steps of 148 bytes after the first, which shows that the reader walked
  // the whole extent.
  EXPECT_EQ(layout->batches[0].draws[1023].batch, model.batches + 148 * 1023);
  // Word 8 of a mesh is the end of its batches. 1,025 whole batches pass the checks on order and
  // divisibility, so the count alone refuses them.
  poker.U32(demo::ModelMesh(model, 0) + 8, model.batches + 148 * 1025);
  EXPECT_EQ(ErrorOf([&] { ReadNativeModelLayout(reader, &buffers, kInstance, 0, 0); }),
            "invalid native model mesh batch extent");
}

TEST_F(RenderReaderTest, ModelLayoutBatchFieldsAndTrackedBuffers) {
  const RenderModelImage model = demo::WriteRenderModel(poker, kInstance, kModelStorage, 1, 2);
  // Seven indices hold two whole triangles and one index left over, so the draw keeps 7 as its
  // index count and 6 as its triangle index count.
  poker.U32(model.batches + 140, 7);
  const std::uint32_t second = model.batches + 148;
  // Buffers are looked up by the address of the buffer object inside the batch: the vertex buffer
  // at +4, the index buffer at +84.
  buffers.Register(model.batches + 4, NativeModelBufferKind::kVertex, 0xA0100000, 16, 4, std::nullopt);
  buffers.Register(model.batches + 84, NativeModelBufferKind::kIndex, 0xA0100100, 2, 6, std::nullopt);
  // The other kind: not this batch's buffer.
  buffers.Register(second + 4, NativeModelBufferKind::kIndex, 0xA0100200, 2, 6, std::nullopt);
  const NativeModelLayoutPtr layout = ReadNativeModelLayout(reader, &buffers, kInstance, 0, 0);
  const auto& batches = layout->batches[0].draws;
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].index_count, 7u);
  EXPECT_EQ(batches[0].triangle_index_count, 6u);
  EXPECT_EQ(batches[0].sortWord, model.material);
  EXPECT_EQ(batches[0].declaration, demo::kModelDeclaration);
  EXPECT_EQ(batches[0].stride, 32u);
  // A draw lists the guest addresses of the material's pass records, which lie 112 bytes apart.
  EXPECT_EQ(batches[0].slots, (std::vector<std::uint32_t>{model.passes, model.passes + 112}));
  // The generation ties the draw to this registration of the buffer. It must agree between the
  // draw, the buffer it holds and the table.
  EXPECT_EQ(batches[0].vertex_generation, buffers.Find(model.batches + 4)->generation);
  EXPECT_EQ(batches[0].index_generation, buffers.Find(model.batches + 84)->generation);
  ASSERT_NE(batches[0].vertex_buffer, nullptr);
  ASSERT_NE(batches[0].index_buffer, nullptr);
  EXPECT_EQ(batches[0].vertex_buffer->generation, buffers.Find(model.batches + 4)->generation);
  EXPECT_EQ(batches[0].index_buffer->generation, buffers.Find(model.batches + 84)->generation);
  // Six indices of 2 bytes.
  EXPECT_EQ(batches[0].index_buffer->size, 12u);
  // An index buffer at the vertex address does not count, and nothing is registered at +84 of the
  // second batch. Missing buffers leave null pointers and do not fail the layout.
  EXPECT_EQ(batches[1].vertex_buffer, nullptr);
  EXPECT_EQ(batches[1].index_buffer, nullptr);
}

TEST_F(RenderReaderTest, PoseLessModelsDropSkinnedMeshesAndKeepRigidOnes) {
  const RenderModelImage model = demo::WriteRenderModel(poker, kInstance, kModelStorage, 2, 1);
  poker.U8(demo::ModelMesh(model, 1) + 48, 1);
  // Bone 3 would need a pose count of at least 4 if this model had poses.
  poker.U32(demo::ModelMesh(model, 0) + 44, 3);
  const NativeModelLayoutPtr layout = ReadNativeModelLayout(reader, &buffers, kInstance, 0, 0);
  ASSERT_EQ(layout->batches.size(), 2u);
  EXPECT_EQ(layout->instanced, 1u);
  // Mesh 1 still has its entry, but an empty one, so positions in `batches` go on matching the
  // model's mesh table.
  EXPECT_EQ(layout->boneCount, 0u);
  // A rigid mesh of a pose-less model has no pose to check its bone against.
  EXPECT_EQ(layout->batches[0].boneBound, 1u);
  EXPECT_EQ(layout->batches[0].draws.size(), 1u);
  EXPECT_EQ(layout->batches[1].boneBound, 0u);
  EXPECT_TRUE(layout->batches[1].draws.empty());
}

TEST_F(RenderReaderTest, CaptureWaitsForANotReadyInstance) {
  const RenderModelImage model = demo::WriteRenderModel(poker, kInstance, kModelStorage, 1, 1);
  // A direct read of this instance would throw that it names no model resource. The capture looks
  // at the words first and takes a missing container as a model that is still to come.
  poker.U32(kInstance, 0);
  EXPECT_EQ(Capture(kInstance, 0, 0), nullptr);
  EXPECT_FALSE(ok);
  // Waiting is no failure: it is not counted, and it does not stop the next capture from reading
  // the model.
  EXPECT_EQ(Stat(NativeRenderStat::kLayoutFailures), 0u);
  ok = true;
  poker.U32(kInstance, model.container);
  EXPECT_NE(Capture(kInstance, 0, 0), nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Stat(NativeRenderStat::kLayouts), 1u);

  // A pose vector with an empty extent is not ready either.
  demo::WritePoseVector(poker, kPoseHeader, kPoses, 0);
  EXPECT_EQ(Capture(kInstance, kPoseHeader, 0), nullptr);
  EXPECT_FALSE(ok);
}

TEST_F(RenderReaderTest, CaptureKeepsLayoutsAndFailuresWhileTheWordsStay) {
  demo::WriteRenderModel(poker, kInstance, kModelStorage, 1, 1);
  demo::WritePoseVector(poker, kPoseHeader, kPoses, 2);
  const NativeModelLayoutPtr first = Capture(kInstance, kPoseHeader, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->boneCount, 2u);
  // The same pointer, not just an equal layout: with container, model node, pose vector and pose
  // count unchanged, nothing is decoded again.
  EXPECT_EQ(Capture(kInstance, kPoseHeader, 0), first);
  // A new pose count validates again.
  const NativeModelLayoutPtr supplied = Capture(kInstance, kPoseHeader, kNativeSuppliedPoseCount | 3);
  ASSERT_NE(supplied, nullptr);
  EXPECT_NE(supplied, first);
  // The supplied count goes before the pose vector, which still holds 2 poses.
  EXPECT_EQ(supplied->boneCount, 3u);
  EXPECT_EQ(Stat(NativeRenderStat::kLayouts), 2u);

  const std::uint32_t other_storage = kModelStorage + 0x10000;
  // The instance keeps its address but names a new container and model node, so the kept layout no
  // longer applies. With its first batch stripped of the material, the new model must fail.
  const RenderModelImage moved = demo::WriteRenderModel(poker, kInstance, other_storage, 1, 1);
  poker.U32(moved.batches, 0);
  EXPECT_EQ(Capture(kInstance, kPoseHeader, 0), nullptr);
  EXPECT_EQ(Stat(NativeRenderStat::kLayoutFailures), 1u);
  // A failed layout is an answer and not a wait, so ok stays true, unlike for an instance that is
  // not ready.
  EXPECT_TRUE(ok);
  // Failed, and not read again while container, model node and pose vector stay.
  poker.U32(moved.batches, moved.material);
  EXPECT_EQ(Capture(kInstance, kPoseHeader, 0), nullptr);
  EXPECT_EQ(Stat(NativeRenderStat::kLayoutFailures), 1u);
  // Another header address with the same poses is enough to have the model read again, and now the
  // repaired material is found.
  demo::WritePoseVector(poker, kPoseHeader + 16, kPoses, 2);
  EXPECT_NE(Capture(kInstance, kPoseHeader + 16, 0), nullptr);
}

// With the tracked models set, the capture registers what it decodes (its
// pose vector the extra address), rejects what it cannot decode, and
// registers a kept layout again after the registry's reset.
TEST_F(RenderReaderTest, CapturesRegisterTheirLayoutsInTheTrackedModels) {
  NativeTrackedModelRegistry tracked;
  // Without this pointer the captures of the other tests register nothing.
  registry.tracked_models = &tracked;
  const RenderModelImage model = demo::WriteRenderModel(poker, kInstance, kModelStorage, 1, 1);
  demo::WritePoseVector(poker, kPoseHeader, kPoses, 2);
  const NativeModelLayoutPtr first = Capture(kInstance, kPoseHeader, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(tracked.layoutCount.load(), 1u);
  EXPECT_EQ(tracked.layouts.at(kInstance).layout, first);
  EXPECT_EQ(tracked.layouts.at(kInstance).extra, kPoseHeader);
  EXPECT_EQ(first->owner, kOwner);
  EXPECT_EQ(first->resource, model.model_node);
  EXPECT_EQ(first->classWord, model.container);
  EXPECT_EQ(tracked.posePending.size(), 1u);
  // Counts captures under way. It must be back at 0 after a capture that registers and, below,
  // after one that is rejected.
  EXPECT_EQ(tracked.activeCaptures.load(), 0);
  // Kept: neither decoded nor registered again.
  EXPECT_EQ(Capture(kInstance, kPoseHeader, 0), first);
  EXPECT_EQ(tracked.statistics.registrations, 1u);

  ResetNativeTrackedModels(tracked);
  const NativeModelLayoutPtr again = Capture(kInstance, kPoseHeader, 0);
  ASSERT_NE(again, nullptr);
  // Compared by content: the test asks for an equal layout after the reset, whether or not it is
  // the same object.
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(tracked.layouts.at(kInstance).layout, again);
  EXPECT_EQ(tracked.statistics.registrations, 2u);

  // A new resource registers in place of the old layout; a broken one is
  // rejected.
  const RenderModelImage moved = demo::WriteRenderModel(poker, kInstance, kModelStorage + 0x10000, 1, 1);
  ASSERT_NE(Capture(kInstance, kPoseHeader, 0), nullptr);
  // The registry is keyed by instance address, so the new resource replaces the old layout and the
  // count stays at 1.
  EXPECT_EQ(tracked.layoutCount.load(), 1u);
  EXPECT_EQ(tracked.layouts.at(kInstance).layout->resource, moved.model_node);
  // Clearing the material alone would go unnoticed, as the capture keeps its layout while the
  // container, node and pose vector words stay. The instance is therefore pointed at a second
  // model node, written by hand 0x100 further on, with the same mesh table and one mesh.
  poker.U32(moved.batches, 0);
  poker.U32(kInstance + 4, moved.model_node + 0x100);
  poker.U32(moved.model_node + 0x100 + 44, moved.mesh_table);
  poker.U32(moved.model_node + 0x100 + 52, 1);
  EXPECT_EQ(Capture(kInstance, kPoseHeader, 0), nullptr);
  EXPECT_TRUE(IsNativeModelCaptureRejected(tracked, kInstance, moved.model_node + 0x100, kOwner));
  EXPECT_EQ(tracked.activeCaptures.load(), 0);
}

TEST_F(RenderReaderTest, CapturesUnusedForMoreThan64ReadsArePrunedByANewInstance) {
  demo::WriteRenderModel(poker, kInstance, kModelStorage, 1, 1);
  demo::WriteRenderModel(poker, kInstance + 16, kModelStorage + 0x10000, 1, 1);
  demo::WriteRenderModel(poker, kInstance + 32, kModelStorage + 0x20000, 1, 1);
  // read_count is the clock for pruning. The first capture is last used at 10, the second at 74.
  record.read_count = 10;
  Capture(kInstance, 0, 0);
  record.read_count = 74;  // 10 + 64 is not below 74
  Capture(kInstance + 16, 0, 0);
  EXPECT_EQ(record.model_captures.size(), 2u);
  EXPECT_EQ(Stat(NativeRenderStat::kCapturesPruned), 0u);
  // Now 10 + 64 = 74 is below 75, so the first capture goes; the second, used at 74, stays.
  record.read_count = 75;
  Capture(kInstance + 32, 0, 0);
  ASSERT_EQ(record.model_captures.size(), 2u);
  // Removal keeps the order of the remaining captures, with the new one at the end.
  EXPECT_EQ(record.model_captures[0].instance, kInstance + 16);
  EXPECT_EQ(record.model_captures[1].instance, kInstance + 32);
  EXPECT_EQ(Stat(NativeRenderStat::kCapturesPruned), 1u);
}

// --- Pose vectors ---

TEST_F(RenderReaderTest, PoseVectorExtents) {
  struct Case {
    std::uint32_t header;
    std::uint32_t begin;
    std::uint32_t end;
    const char* error;
  };
  // Word 4 of the header is the begin and word 8 the end; a pose takes 64 bytes. So 65,536 bytes
  // are the 1,024 poses allowed, 64 more are one too many, and 96 are one and a half. A begin of
  // kPoses + 2 spans exactly one pose and fails for its alignment alone. Both words 0 make a valid
  // empty vector.
  const Case cases[] = {
      {0, 0, 0, "invalid native model pose vector"},
      {kPoseHeader + 2, 0, 0, "invalid native model pose vector"},
      {0xFFFFFFF8, 0, 0, "native model address overflow"},
      {kPoseHeader, 0, 0, ""},
      {kPoseHeader, 0, kPoses, "native model pose vector has an end without storage"},
      {kPoseHeader, kPoses + 2, kPoses + 66, "invalid native model pose extent"},
      {kPoseHeader, kPoses + 64, kPoses, "invalid native model pose extent"},
      {kPoseHeader, kPoses, kPoses + 65536, ""},
      {kPoseHeader, kPoses, kPoses + 65536 + 64, "invalid native model pose extent"},
      {kPoseHeader, kPoses, kPoses + 96, "invalid native model pose extent"},
  };
  for (const Case& c : cases) {
    // The other headers are refused for their own address, so there is no extent to write for
    // them.
    if (c.header == kPoseHeader) {
      poker.U32(kPoseHeader + 4, c.begin);
      poker.U32(kPoseHeader + 8, c.end);
    }
    EXPECT_EQ(ErrorOf([&] { ReadGuestModelPoseExtent(cache, c.header); }), c.error) << std::hex << c.begin;
  }
  demo::WritePoseVector(poker, kPoseHeader, kPoses, 1024);
  // The result packs both values into 64 bits: the first pose's address in the low half, the
  // number of poses in the high half.
  EXPECT_EQ(ReadGuestModelPoseExtent(cache, kPoseHeader), kPoses | (std::uint64_t{1024} << 32));
}

TEST_F(RenderReaderTest, PosesAreSharedWhileTheGuestWordsStay) {
  const auto empty = std::make_shared<const NativePoseList>();
  demo::WritePoseVector(poker, kPoseHeader, kPoses, 0);
  // {0, 0}: an empty previous list is itself the answer.
  EXPECT_EQ(ReadGuestModelPoses(registry, cache, kPoseHeader, empty), empty);
  EXPECT_EQ(Stat(NativeRenderStat::kPoseReuses), 1u);
  // Without a previous list there is nothing to share, but the result is still an empty list and
  // not null, and it is not counted as a reuse.
  const NativePoseListPtr fresh = ReadGuestModelPoses(registry, cache, kPoseHeader, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->empty());
  EXPECT_EQ(Stat(NativeRenderStat::kPoseReuses), 1u);

  demo::WritePoseVector(poker, kPoseHeader, kPoses, 2);
  poker.Matrix(kPoses, demo::kIdentityMatrix);
  poker.Matrix(kPoses + 64, demo::kIdentityMatrix);
  // The previous list is empty and the guest has two poses, so a new list is made.
  const NativePoseListPtr first = ReadGuestModelPoses(registry, cache, kPoseHeader, empty);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ(ReadGuestModelPoses(registry, cache, kPoseHeader, first), first);
  EXPECT_EQ(Stat(NativeRenderStat::kPoseReuses), 2u);
  // One word of the second pose changes: 64 skips the first matrix, 48 leads to the x of the
  // translation.
  poker.F32(kPoses + 64 + 48, 3.0f);
  const NativePoseListPtr moved = ReadGuestModelPoses(registry, cache, kPoseHeader, first);
  // The changed poses come in a list of their own, as the earlier list may still be held as
  // somebody's previous poses.
  EXPECT_NE(moved, first);
  EXPECT_EQ(Stat(NativeRenderStat::kPoseReuses), 2u);
}

TEST_F(RenderReaderTest, RenderPoolValues) {
  const std::uint32_t base = kArena + 0x3000;
  const std::uint32_t pool = kArena + 0x3100;
  const std::uint32_t characters = kArena + 0x3200;
  // Where the pool pointer lies in the object, where the value lies, and 0 for a value of four
  // plain floats; a last 1 means a packed value.
  const NativeRenderPoolDescriptor descriptor{0x10, 0x20, 0};
  // A key string of `length` bytes before the pool, inline below capacity 16.
  const auto key = [&](std::uint32_t length, std::uint32_t capacity) {
    // The length sits 8 bytes before the pool and the capacity 4 bytes before it. The 16 bytes in
    // front of those hold the characters, or a pointer to them when the capacity is 16 or more.
    poker.U32(pool - 8, length);
    poker.U32(pool - 4, capacity);
    const std::uint32_t at = capacity < 16 ? pool - 24 : characters;
    if (capacity >= 16) poker.U32(pool - 24, characters);
    // An inline key must stop after 16 bytes: the next one would be pool - 8 and overwrite the
    // length just written.
    for (std::uint32_t i = 0; i < length && (capacity >= 16 || i < 16); ++i) poker.U8(at + i, 'a' + i % 26);
  };
  // Restores a valid pool before a case makes its change. The 0x400 bytes cleared cover the
  // object, the pool and the separate characters, so nothing of the last case remains. The key
  // becomes "abcd", the value 1.5, 2.5, 3.5, 4.5.
  const auto sound = [&] {
    poker.Zero(base, 0x400);
    poker.U32(base + 0x10, pool);
    poker.U32(pool + 8, 1);
    key(4, 15);
    for (std::uint32_t i = 0; i < 4; ++i) poker.F32(base + 0x20 + 4 * i, 1.5f + i);
  };
  struct Case {
    const char* title;
    std::function<void()> change;
    const char* error;
    std::size_t key_length;
  };
  // Only a pool in use has its key read: the third case has a key of 65 bytes, which would be
  // refused, and gives no error because the word at pool + 8 is 0. A length of 12 with a capacity
  // of 8 fails although 12 bytes would fit inline.
  const std::vector<Case> cases = {
      {"sound", {}, "", 4},
      {"no pool", [&] { poker.U32(base + 0x10, 0); }, "", 0},
      {"pool not in use, key not read", [&] { poker.U32(pool + 8, 0), key(65, 65); }, "", 0},
      {"15 bytes inline", [&] { key(15, 15); }, "", 15},
      {"16 bytes behind the pointer", [&] { key(16, 16); }, "", 16},
      {"64 bytes", [&] { key(64, 64); }, "", 64},
      {"65 bytes", [&] { key(65, 80); }, "invalid native render pool key", 0},
      {"longer than its capacity", [&] { key(12, 8); }, "invalid native render pool key", 0},
      {"empty", [&] { key(0, 15); }, "native render pool key is empty", 0},
  };
  for (const Case& c : cases) {
    sound();
    if (c.change) c.change();
    NativeRenderObjectConstants constants;
    EXPECT_EQ(ErrorOf([&] { ReadGuestRenderPools(cache, base, descriptor, constants); }), c.error) << c.title;
    // A refused key must leave the list empty, with no half-filled constant.
    ASSERT_EQ(constants.size(), c.key_length == 0 ? 0u : 1u) << c.title;
    if (c.key_length != 0) {
      EXPECT_EQ(constants[0].name.size(), c.key_length) << c.title;
    }
  }
  sound();
  EXPECT_EQ(ErrorOf([&] { ReadRenderPoolKey(cache, 36); }), "invalid native render pool handle");
  EXPECT_EQ(ReadRenderPoolKey(cache, pool), "abcd");
  // The value stays in guest byte order; a key already listed is overwritten.
  NativeRenderObjectConstants constants{{"abcd", {}}};
  ReadGuestRenderPools(cache, base, descriptor, constants);
  ASSERT_EQ(constants.size(), 1u);
  // Byte 12 is the first byte of the fourth float, with the highest byte first as the guest stores
  // it.
  EXPECT_EQ(constants[0].value[12], 0x40);  // 4.5f = 0x40900000
  EXPECT_EQ(constants[0].value[13], 0x90);
  // A descriptor without offsets stands for no pool: nothing is added, and what the list already
  // holds stays.
  ReadGuestRenderPools(cache, base, NativeRenderPoolDescriptor{}, constants);
  EXPECT_EQ(constants.size(), 1u);
  // Packed: the sign bit of the big-endian float inverted, then 0, 0, 1.0.
  poker.U32(base + 0x20, 0x3F800000);
  NativeRenderObjectConstants packed;
  ReadGuestRenderPools(cache, base, NativeRenderPoolDescriptor{0x10, 0x20, 1}, packed);
  ASSERT_EQ(packed.size(), 1u);
  const std::array<std::uint8_t, 16> expected = {0xBF, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3F, 0x80, 0, 0};
  EXPECT_EQ(packed[0].value, expected);
}

TEST_F(RenderReaderTest, RandomPoolWordsGiveErrorsOnly) {
  // The fixed seed makes a failing round repeat in the next run.
  std::mt19937 random(151);
  const std::uint32_t base = kArena + 0x3000;
  // Values likely to get past the first checks or to sit on an edge: null, small handles, the
  // usual pool and character addresses, one word below the pool, and an address close enough to
  // the top that adding an offset can wrap.
  const std::uint32_t near[] = {0, 36, 40, kArena + 0x3100, kArena + 0x3200, 0xFFFFFFF0u, kArena + 0x30FC};
  for (int round = 0; round < 500; ++round) {
    for (std::uint32_t offset = 0; offset < 0x300; offset += 4) {
      // A quarter of the words come from that list. The rest stay below 200, so they make
      // believable lengths and capacities and reach the key limits often.
      poker.U32(base + offset, random() % 4 == 0 ? near[random() % std::size(near)] : static_cast<std::uint32_t>(random()) % 200);
    }
    // Both offsets are multiples of 4 below 0x100, so the pointer and the value are read from
    // words this round has filled.
    const NativeRenderPoolDescriptor descriptor{4 * (static_cast<std::uint32_t>(random()) % 0x40),
                                                4 * (static_cast<std::uint32_t>(random()) % 0x40),
                                                static_cast<std::uint32_t>(random()) % 2};
    NativeRenderObjectConstants constants;
    try {
      // An error of the reader's own type is a fine outcome here; any other exception escapes the
      // catch and fails the test.
      ReadGuestRenderPools(cache, base, descriptor, constants);
    } catch (const std::runtime_error&) {
    }
    // Checked after errors too: a read adds one constant at the most, and a listed key has 1 to 64
    // bytes.
    EXPECT_LE(constants.size(), 1u);
    if (!constants.empty()) {
      EXPECT_FALSE(constants[0].name.empty());
      EXPECT_LE(constants[0].name.size(), 64u);
    }
  }
}

// --- Node trees ---

constexpr std::uint32_t kHeader = kArena + 0x200;
constexpr std::uint32_t kNodes = kArena + 0x100000;
constexpr std::uint32_t kBones = kArena + 0x300;

// Matrices are row by row with row vectors, so a translation stands in elements 12 to 14.
std::array<float, 16> Translation(float x, float y, float z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}
std::array<float, 16> Scale(float s) { return {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1}; }

TEST_F(RenderReaderTest, NodeTreeLimits) {
  const auto node = [](std::uint32_t i) { return kNodes + demo::kModelNodeSize * i; };
  struct Case {
    const char* name;
    std::function<void()> build;
    const char* error;
  };
  // Writes `count` nodes without children and a header that names them all as roots. Many cases
  // start from this and then bend a word or two.
  const auto roots = [&](std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
      demo::WriteModelNode(poker, node(i), 0, 0, demo::kIdentityMatrix, demo::kIdentityMatrix);
    demo::WriteModelNodeHeader(poker, kHeader, kNodes, count, 0, 0, false);
  };
  // Builds a line of `depth` nodes in which each names the next as its one child. The node behind
  // the last is written in both variants; last_has_children decides whether the tree reaches it
  // and so becomes one level deeper.
  const auto chain = [&](std::uint32_t depth, bool last_has_children) {
    for (std::uint32_t i = 0; i < depth; ++i) {
      const bool children = i + 1 < depth || last_has_children;
      demo::WriteModelNode(poker, node(i), children ? node(i + 1) : 0, children ? 1 : 0, demo::kIdentityMatrix,
                           demo::kIdentityMatrix);
    }
    demo::WriteModelNode(poker, node(depth), 0, 0, demo::kIdentityMatrix, demo::kIdentityMatrix);
    demo::WriteModelNodeHeader(poker, kHeader, kNodes, 1, 0, 0, false);
  };
  // Two roots and a bone table in which every bone names the same node. With `target` set to
  // node(2), which is no root and no child, the bones point outside the tree.
  const auto bones = [&](std::uint32_t count, std::uint32_t target) {
    roots(2);
    for (std::uint32_t i = 0; i < count; ++i) poker.U32(kBones + 4 * i, target);
    demo::WriteModelNodeHeader(poker, kHeader, kNodes, 2, kBones, count, false);
  };
  const std::vector<Case> cases = {
      {"no roots", [&] { roots(0); }, ""},
      {"4,096 roots", [&] { roots(4096); }, ""},
      {"4,097 roots", [&] { roots(4096), demo::WriteModelNodeHeader(poker, kHeader, kNodes, 4097, 0, 0, false); },
       "invalid native model node table"},
      {"a 4,097th node",
       [&] {
         // The 4,096 roots are allowed by themselves, and so is a single child. It is the total of
         // 4,097 nodes that goes over the limit, so the walk must count across tables.
         roots(4096);
         demo::WriteModelNode(poker, node(4096), 0, 0, demo::kIdentityMatrix, demo::kIdentityMatrix);
         // Word 80 of a node is the address of its children, word 88 their number.
         poker.U32(node(0) + 80, node(4096));
         poker.U32(node(0) + 88, 1);
       },
       "native model node tree is cyclic or too large"},
      {"a cycle", [&] { roots(1), poker.U32(node(0) + 80, node(0)), poker.U32(node(0) + 88, 1); },
       "native model node tree is cyclic or too large"},
      {"a shared child",
       [&] {
         roots(3);
         // Nodes 0 and 1 both name node 2 as their child. That is no cycle, but the walk would
         // meet node 2 twice, which the reader refuses with the same error.
         for (std::uint32_t i = 0; i < 2; ++i) poker.U32(node(i) + 80, node(2)), poker.U32(node(i) + 88, 1);
         demo::WriteModelNodeHeader(poker, kHeader, kNodes, 2, 0, 0, false);
       },
       "native model node tree is cyclic or too large"},
      {"256 levels", [&] { chain(256, false); }, ""},
      {"children at the 256th level", [&] { chain(256, true); }, "native model node tree too deep"},
      {"root array 0", [&] { demo::WriteModelNodeHeader(poker, kHeader, 0, 1, 0, 0, false); },
       "invalid native model node table"},
      {"children unaligned", [&] { roots(1), poker.U32(node(0) + 80, node(1) + 2), poker.U32(node(0) + 88, 1); },
       "invalid native model node table"},
      {"4,097 children", [&] { roots(1), poker.U32(node(0) + 80, node(1)), poker.U32(node(0) + 88, 4097); },
       "invalid native model node table"},
      {"1,024 bones", [&] { bones(1024, node(1)); }, ""},
      {"1,025 bones", [&] { bones(1025, node(1)); }, "invalid native model bone table"},
      {"bone table 0", [&] { bones(1, node(1)), poker.U32(kHeader + 12, 0); }, "invalid native model bone table"},
      {"a bone outside the tree", [&] { bones(2, node(2)); }, "native model bone is not a walked node"},
  };
  for (const Case& c : cases) {
    c.build();
    EXPECT_EQ(ErrorOf([&] { DecodeNativeModelHierarchy(cache, kHeader); }), c.error) << c.name;
  }
  EXPECT_EQ(ErrorOf([&] { DecodeNativeModelHierarchy(cache, 0); }), "invalid native model tree");
  EXPECT_EQ(ErrorOf([&] { DecodeNativeModelHierarchy(cache, kHeader + 2); }), "invalid native model tree");
  // Aligned and not 0, so it passes the check on the address, but the header's later words would
  // lie beyond the end of the address space.
  EXPECT_EQ(ErrorOf([&] { DecodeNativeModelHierarchy(cache, 0xFFFFFFE8); }), "guest shader reference overflow");
}

// Root 0 with children 1 and 2; 1 has child 3. Bones: 3, 0.
void WriteSmallTree(const GuestPoker& poker, bool offset_flag) {
  const auto node = [](std::uint32_t i) { return kNodes + demo::kModelNodeSize * i; };
  demo::WriteModelNode(poker, node(0), node(1), 2, Translation(1, 0, 0), Scale(2));
  demo::WriteModelNode(poker, node(1), node(3), 1, Translation(0, 2, 0), Scale(2));
  demo::WriteModelNode(poker, node(2), 0, 0, Translation(0, 0, 5), Scale(2));
  demo::WriteModelNode(poker, node(3), 0, 0, Translation(0, 0, 3), Scale(4));
  // The bone table holds node addresses in bone order, which differs here from the node order, so
  // a mix-up of the two shows.
  poker.U32(kBones, node(3));
  poker.U32(kBones + 4, node(0));
  demo::WriteModelNodeHeader(poker, kHeader, kNodes, 1, kBones, 2, offset_flag);
}

TEST_F(RenderReaderTest, NodeTreesWalkInPreOrderAndComposeBoneWorlds) {
  WriteSmallTree(poker, false);
  const NativeModelNodeTree tree = DecodeNativeModelHierarchy(cache, kHeader);
  ASSERT_EQ(tree.nodes.size(), 4u);
  // Pre-order: 0, 1, 3, 2.
  EXPECT_EQ(tree.nodes[2].address, kNodes + 3 * demo::kModelNodeSize);
  // Parents are positions in the walked list, not in guest memory: node 3 stands at 2 and its
  // parent, node 1, at 1. Node 2 comes last and has the root at 0 as its parent.
  EXPECT_EQ(tree.nodes[2].parent, 1);
  EXPECT_EQ(tree.nodes[3].parent, 0);
  // Bones become positions too: node 3 is the third node walked, node 0 the first.
  EXPECT_EQ(tree.bones, (std::vector<std::uint32_t>{2, 0}));

  const NativePoseList plain = ComposeModelNodeWorlds(tree, Translation(10, 20, 30)).bones;
  ASSERT_EQ(plain.size(), 2u);
  // Bone 0 adds up the path to node 3: (10, 20, 30) + (1, 0, 0) + (0, 2, 0) + (0, 0, 3) = (11, 22,
  // 33). The nodes' second matrices, the scales, play no part while the offset flag is off.
  EXPECT_TRUE(SameNativePoseMatrix(plain[0], Translation(11, 22, 33)));
  EXPECT_TRUE(SameNativePoseMatrix(plain[1], Translation(11, 20, 30)));

  NativeModelNodeTree offset_tree = tree;
  offset_tree.offset_flag = true;
  const NativePoseList offset = ComposeModelNodeWorlds(offset_tree, Translation(10, 20, 30)).bones;
  // With the flag on, the bone's own second matrix is applied before its world. The scale is the 4
  // of node 3, not 2 * 2 * 4 = 16, so the parents' second matrices do not pile up, and the
  // translation stays (11, 22, 33).
  const NativePoseMatrix expected = {4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 4, 0, 11, 22, 33, 1};
  EXPECT_TRUE(SameNativePoseMatrix(offset[0], expected));
}

TEST_F(RenderReaderTest, HeldTreesAreVerifiedEvery120ReadsOrAtOnceWithReuseOff) {
  WriteSmallTree(poker, false);
  NativeModelNodeTree tree;
  tree.recheck_interval = 120;
  RefreshNativeModelNodeTree(tree, cache, kHeader, false);
  EXPECT_EQ(tree.version, 1u);
  poker.F32(kNodes + 176 + 48, 9.0f);  // node 0's local translation, header unchanged
  // Reads 1 to 119 trust the held tree because its header is unchanged, so the new translation
  // goes unseen. Read 120 decodes the tree again, finds the difference and raises the version.
  for (int read = 1; read < 120; ++read) RefreshNativeModelNodeTree(tree, cache, kHeader, false);
  EXPECT_EQ(tree.version, 1u);
  EXPECT_EQ(tree.verifications, 0u);
  RefreshNativeModelNodeTree(tree, cache, kHeader, false);
  EXPECT_EQ(tree.verifications, 1u);
  EXPECT_EQ(tree.changes, 1u);
  EXPECT_EQ(tree.version, 2u);
  EXPECT_EQ(tree.nodes[0].local[12], 9.0f);

  // An equal tree keeps its version.
  RefreshNativeModelNodeTree(tree, cache, kHeader, true);
  EXPECT_EQ(tree.verifications, 2u);
  EXPECT_EQ(tree.version, 2u);
  poker.F32(kNodes + 176 + 48, 8.0f);
  // The same call with a changed word does raise the version, so consumers can tell by the version
  // alone whether to compose again.
  RefreshNativeModelNodeTree(tree, cache, kHeader, true);
  EXPECT_EQ(tree.version, 3u);
}

// Returns the table's own row and not a copy, as the tests put its address into a record. An
// unknown name throws and so fails the test with that name as the message.
const NativeGuestClassInfo& Row(const char* name) {
  for (const NativeGuestClassInfo& info : NativeGuestClassesForTest()) {
    if (std::string(info.name) == name) return info;
  }
  throw std::runtime_error(name);
}

TEST_F(RenderReaderTest, NodeWorldsAreHeldWhileTreeAndRootStay) {
  const NativeGuestClassInfo& broken = Row("clBrokenObject");
  const std::uint32_t object = kArena + 0x8000;
  // The tree header follows 16 bytes into the model instance, whose place depends on the class
  // row.
  const std::uint32_t header = object + NativeGuestClassModelOffset(broken) + 16;
  WriteSmallTree(poker, false);
  // The tree's header sits in the object's model instance.
  demo::WriteModelNodeHeader(poker, header, kNodes, 1, kBones, 2, false);
  poker.Matrix(object + NativeGuestClassRootOffset(broken), demo::kIdentityMatrix);
  record.class_info = &broken;

  const NativePoseListPtr first = ReadNativeModelNodeWorlds(registry, cache, object, record, nullptr);
  ASSERT_EQ(first->size(), 2u);
  // The previous list passed in is null, so the shared result comes from what the record holds and
  // not from the argument.
  EXPECT_EQ(ReadNativeModelNodeWorlds(registry, cache, object, record, nullptr), first);
  EXPECT_EQ(Stat(NativeRenderStat::kFramePosesComposed), 1u);
  EXPECT_EQ(Stat(NativeRenderStat::kFramePosesHeld), 1u);
  // Reuse off recomposes; equal matrices share the previous entry's list.
  registry.reuse_off = true;
  EXPECT_EQ(ReadNativeModelNodeWorlds(registry, cache, object, record, first), first);
  EXPECT_EQ(Stat(NativeRenderStat::kFramePosesComposed), 2u);
  registry.reuse_off = false;
  poker.F32(object + NativeGuestClassRootOffset(broken) + 48, 5.0f);
  const NativePoseListPtr moved = ReadNativeModelNodeWorlds(registry, cache, object, record, first);
  EXPECT_NE(moved, first);
  // Bone 1 is the root node with a local x of 1. The object's root moved to x = 5, so the bone
  // lands at 6.
  EXPECT_EQ((*moved)[1][12], 6.0f);
}

// --- Mother spheres ---

// The guest's sphere matrix, step by step.
NativePoseMatrix GuestSphere(float a, float p, float d, float w, float t, const NativePoseMatrix& W) {
  // Zero is returned as it came, so a negative zero keeps its sign. Other angles are computed in
  // double and rounded once to float.
  const auto sincos = [](float x) {
    if (x == 0.0f) return std::pair<float, float>(x, 1.0f);
    return std::pair<float, float>(static_cast<float>(std::sin(double{x})), static_cast<float>(std::cos(double{x})));
  };
  float M[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const auto [sa, ca] = sincos(a);
  // A rotation about the x axis by `a`. Row 0 stays as it is.
  M[1][1] = ca, M[1][2] = sa, M[2][1] = -sa, M[2][2] = ca;
  // The angle is w * t + p. The product and sum are taken in double with one rounding, then
  // rounded to float; plain float arithmetic could differ in the last bit.
  const float theta = static_cast<float>(std::fma(double{w}, double{t}, double{p}));
  const auto [s, c] = sincos(theta);
  // Turns the rows about the y axis: x becomes c * x + s * z, and z becomes c * z - s * x. Both
  // old values are read before either is overwritten.
  for (int r = 0; r < 3; ++r) {
    const float x = M[r][0];
    const float z = M[r][2];
    const float sx = s * x;
    // The formula is the same for all three rows, but the product rounded to float first is s * z
    // in row 0 and c * x in rows 1 and 2. Merging the branches would change the last bits, and the
    // result is compared bit by bit.
    if (r == 0) {
      const float sz = s * z;
      M[r][0] = static_cast<float>(std::fma(double{c}, double{x}, double{sz}));
    } else {
      const float cx = c * x;
      M[r][0] = static_cast<float>(std::fma(double{s}, double{z}, double{cx}));
    }
    M[r][2] = static_cast<float>(std::fma(double{c}, double{z}, -double{sx}));
  }
  // The sphere's centre lies `d` along the turned z axis, so the translation row is d times row 2.
  M[3][0] = d * M[2][0], M[3][1] = d * M[2][1], M[3][2] = d * M[2][2], M[3][3] = 1;
  NativePoseMatrix R{};
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 4; ++k) {
      // Float addition depends on its order: rows 3 and 2 of the world are summed first, then rows
      // 0 and 1, then the two halves.
      const float high = M[r][3] * W[12 + k] + M[r][2] * W[8 + k];
      const float low = M[r][0] * W[0 + k] + M[r][1] * W[4 + k];
      R[r * 4 + k] = high + low;
    }
  }
  // Squashes the sphere to a tenth along row 2. Done after the product and after the translation
  // was taken from that row, so the distance is not shrunk with it.
  for (int k = 0; k < 3; ++k) R[8 + k] = R[8 + k] * 0.1f;
  return R;
}

constexpr std::uint32_t kMother = kArena + 0x20000;
constexpr std::uint32_t kSphereRecords = kArena + 0x60000;

// Writes the sphere words of a mother object: time, record address, record count and world matrix,
// with `count` random records of 20 bytes. The speed, start angle and tilt lie within 7 of zero,
// the distance within 280.
void WriteSpheres(const GuestPoker& poker, std::uint32_t count, float time, const NativePoseMatrix& world,
                  std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> angle(-7.0f, 7.0f);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The order in which the four arguments draw from the generator is up to the compiler. A test
    // that needs the values must read them back from guest memory.
    demo::WriteMotherSphereRecord(poker, kSphereRecords + 20 * i, angle(random), angle(random), angle(random) * 40,
                                  angle(random));
  }
  poker.F32(kMother + 1216, time);
  poker.U32(kMother + 1220, kSphereRecords);
  poker.U32(kMother + 1228, count);
  poker.Matrix(kMother + 224, world);
}

TEST_F(RenderReaderTest, MotherSphereMatricesAreBitExact) {
  const NativePoseMatrix world = {0.8f, 0.1f,  -0.6f, 0.0f, 0.3f,    0.9f,    0.2f,     0.0f,
                                  0.5f, -0.4f, 0.75f, 0.0f, 1200.5f, -37.25f, 409.125f, 1.0f};
  // A large time makes the product with the speed dominate the angle, so a difference in rounding
  // there shows in the result.
  const float time = 4711.37f;
  WriteSpheres(poker, 500, time, world, 29);
  NativePoseList spheres;
  ReadNativeMotherSpheres(cache, kMother, spheres);
  ASSERT_EQ(spheres.size(), 500u);
  for (std::uint32_t i = 0; i < 500; ++i) {
    const std::uint32_t r = kSphereRecords + 20 * i;
    // Reads the guest word and copies its bits into a float, so that no conversion touches the
    // value.
    const auto f = [&](std::uint32_t offset) {
      const std::uint32_t word = Word(r + offset);
      float value;
      std::memcpy(&value, &word, 4);
      return value;
    };
    const NativePoseMatrix expected = GuestSphere(f(4), f(8), f(12), f(16), time, world);
    ASSERT_TRUE(SameNativePoseMatrix(spheres[i], expected)) << "record " << i;
  }
}

TEST_F(RenderReaderTest, AStillSphereIsTheWorldMovedAlongRowTwo) {
  const NativePoseMatrix world = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1};
  WriteSpheres(poker, 1, 0.0f, world, 1);
  // Replaces the random record just written. Only the time, world and count of WriteSpheres are
  // wanted here.
  demo::WriteMotherSphereRecord(poker, kSphereRecords, 0.0f, 0.0f, 2.0f, 0.0f);
  NativePoseList spheres;
  ReadNativeMotherSpheres(cache, kMother, spheres);
  // With the angles at 0 the rotation is the identity, so the centre is 2 * row 2 + row 3: 14 + 10
  // = 24, 16 + 11 = 27, 18 + 12 = 30. Row 2 itself is scaled by 0.1.
  const NativePoseMatrix expected = {1, 2, 3, 0, 4, 5, 6, 0, 7 * 0.1f, 8 * 0.1f, 9 * 0.1f, 0, 24, 27, 30, 1};
  EXPECT_TRUE(SameNativePoseMatrix(spheres.at(0), expected));
}

TEST_F(RenderReaderTest, MotherSphereRecordLimits) {
  struct Case {
    std::uint32_t count;
    std::uint32_t records;
    const char* error;
  };
  for (const Case& c : {Case{0, 0, ""}, Case{4096, kSphereRecords, ""},
                        Case{4097, kSphereRecords, "invalid native mother sphere records"},
                        Case{1, 0, "invalid native mother sphere records"},
                        Case{1, kSphereRecords + 2, "invalid native mother sphere records"}}) {
    poker.U32(kMother + 1220, c.records);
    poker.U32(kMother + 1228, c.count);
    // Starts with three matrices, so that a count of 0 must empty the list and not just add
    // nothing.
    NativePoseList spheres(3);
    EXPECT_EQ(ErrorOf([&] { ReadNativeMotherSpheres(cache, kMother, spheres); }), c.error) << c.count;
    if (*c.error == '\0') {
      EXPECT_EQ(spheres.size(), c.count);
    }
  }
}

TEST(NativeGuestSinCosTest, ZeroAndTheGuestRange) {
  EXPECT_EQ(NativeGuestSinCos(0.0f).cos, 1.0f);
  EXPECT_TRUE(std::signbit(NativeGuestSinCos(-0.0f).sin));
  // From 2.2e8 in either direction the result is not a number. Floats of this size lie 16 apart,
  // so 219,999,984 below is the last one within the range.
  EXPECT_TRUE(std::isnan(NativeGuestSinCos(2.2e8f).sin));
  EXPECT_TRUE(std::isnan(NativeGuestSinCos(-2.2e8f).cos));
  const NativeSinCos below = NativeGuestSinCos(219999984.0f);
  EXPECT_FALSE(std::isnan(below.sin));
  EXPECT_FALSE(std::isnan(below.cos));
  EXPECT_EQ(NativeGuestSinCos(0.5f).sin, static_cast<float>(std::sin(0.5)));
}

// --- The previous-pose rule ---

TEST(NativePreviousPoseRuleTest, TheFourBranches) {
  // The rule compares lists by identity, so the lists need only a size. P, older and C are equal
  // in content and still three different lists.
  const auto list = [](std::size_t count) { return std::make_shared<const NativePoseList>(count); };
  const NativePoseListPtr P = list(2);
  const NativePoseListPtr older = list(2);
  const NativePoseListPtr C = list(2);
  // The object is the same, it was built at its last read, and that read was tick 9. As the rule
  // is applied at tick 10, nothing was missed in between.
  const NativeReadContinuity continuous{true, true, 9};
  struct Case {
    const char* name;
    NativePoseListPtr current;
    NativePreviousPoses held;  // the previous holder's own previous state
    bool unchanged;
    NativeReadContinuity continuity;
    NativePreviousPoses expected;
  };
  // An unchanged list keeps its state. A changed one takes P as its previous poses, unless the
  // last change was in this same tick or the state was already a snap; both give a snap without
  // previous poses. Without continuity an unchanged list keeps its old tick 4 only if it held no
  // previous poses. Giving them up counts as a change and takes tick 10.
  const std::vector<Case> cases = {
      {"same list carries the previous state", P, {older, 7, false}, true, continuous, {older, 7, false}},
      {"changed right after the last read", C, {older, 7, false}, true, continuous, {P, 10, false}},
      {"changed again within the tick", C, {nullptr, 10, false}, true, {true, true, 10}, {nullptr, 10, true}},
      {"changed after a snap", C, {nullptr, 9, true}, true, continuous, {nullptr, 10, true}},
      {"another size breaks continuity", list(3), {older, 7, false}, true, continuous, {nullptr, 10, false}},
      {"models changed", C, {nullptr, 7, false}, false, continuous, {nullptr, 10, false}},
      {"reborn", P, {older, 7, false}, true, {false, true, 9}, {nullptr, 10, false}},
      {"not built last time, same list", P, {nullptr, 4, false}, true, {true, false, 9}, {nullptr, 4, false}},
      {"too old, same list", P, {nullptr, 4, false}, true, {true, true, 8}, {nullptr, 4, false}},
      {"too old, held previous poses", P, {older, 4, false}, true, {true, true, 8}, {nullptr, 10, false}},
  };
  for (const Case& c : cases) {
    const NativePoseHolder holder{&P, c.held};
    const NativePreviousPoses got = ApplyNativePreviousPoseRule(c.current, &holder, c.unchanged, c.continuity, 10);
    EXPECT_EQ(got.previous_poses, c.expected.previous_poses) << c.name;
    EXPECT_EQ(got.tick, c.expected.tick) << c.name;
    EXPECT_EQ(got.snap, c.expected.snap) << c.name;
  }
  // Without a holder, as for a first read, there is no previous list and no snap, and the tick is
  // the current one.
  const NativePreviousPoses none = ApplyNativePreviousPoseRule(C, nullptr, true, continuous, 10);
  EXPECT_EQ(none.previous_poses, nullptr);
  EXPECT_EQ(none.tick, 10u);
  EXPECT_FALSE(none.snap);
}

TEST(NativeRenderRegistryEventsTest, EventsKeepTheirOrderAndBirthOrDeathForgetsTheObject) {
  NativeRenderRegistry registry(32, 32);
  // All three objects start as known. Kinds 0 and 1 make the registry forget theirs, kinds 2 and 3
  // do not, so of the three only 0x100 remains.
  for (std::uint32_t object : {0x100u, 0x200u, 0x300u}) registry.known_objects[object] = object / 0x100;
  RecordRenderObjectEvent(registry, 0x100, 2);
  RecordRenderObjectEvent(registry, 0x200, 0);
  RecordRenderObjectEvent(registry, 0x300, 1);
  RecordRenderObjectEvent(registry, 0x100, 3);
  EXPECT_TRUE(registry.active);
  ASSERT_EQ(registry.events.size(), 4u);
  const std::uint8_t kinds[] = {2, 0, 1, 3};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(registry.events[i].kind, kinds[i]);
  EXPECT_EQ(registry.events[1].object, 0x200u);
  EXPECT_EQ(registry.known_objects.size(), 1u);
  EXPECT_TRUE(registry.known_objects.contains(0x100));
}

TEST(NativeRenderRegistryEntriesTest, StoredEntriesAreFoundAndWithdrawnFromBothTables) {
  NativeRenderRegistry registry(32, 32);
  // Stored from the highest address down, so the ascending order checked below must come from
  // StoreEntry and not from the order of the calls.
  for (std::uint32_t object = 200; object > 0; --object) {
    auto entry = std::make_shared<NativeRenderEntry>();
    entry->object = object * 4;
    registry.StoreEntry(object * 4, std::move(entry));
  }
  EXPECT_TRUE(registry.tables_changed);
  EXPECT_EQ(registry.entries.size(), 200u);
  EXPECT_EQ(registry.keyed_entries.size(), 200u);
  ASSERT_NE(registry.FindEntry(400), nullptr);
  EXPECT_EQ(registry.FindEntry(400)->object, 400u);
  std::uint32_t previous = 0;
  for (const NativeRenderEntryPtr& entry : registry.entries) {
    EXPECT_GT(entry->object, previous);
    previous = entry->object;
  }
  EXPECT_TRUE(registry.WithdrawEntry(400));
  // The second withdrawal finds nothing and says so. FindEntry and the count of `entries` then
  // show that the entry left both the keyed table and the list.
  EXPECT_FALSE(registry.WithdrawEntry(400));
  EXPECT_EQ(registry.FindEntry(400), nullptr);
  EXPECT_EQ(registry.entries.size(), 199u);
}

TEST(NativeConstantSharingTest, SharedWhenEqualUnlessReuseIsOff) {
  NativeRenderRegistry registry(32, 32);
  // Nothing in the scratch list gives null and no empty list, and it does not count as a change.
  EXPECT_EQ(ShareNativeRenderObjectConstants(registry, nullptr), nullptr);
  registry.scratch_constants = {{"glow", {1, 2, 3}}};
  const NativeRenderObjectConstantsPtr first = ShareNativeRenderObjectConstants(registry, nullptr);
  EXPECT_EQ(ShareNativeRenderObjectConstants(registry, first), first);
  EXPECT_EQ(registry.stats[NativeRenderStat::kConstantChanges], 1u);
  registry.helper_reuse_off = true;
  // With reuse off an equal list is still made anew and counted as a change.
  EXPECT_NE(ShareNativeRenderObjectConstants(registry, first), first);
  EXPECT_EQ(registry.stats[NativeRenderStat::kConstantChanges], 2u);
}

// --- Entry reads ---

class RenderEntryReadTest : public RenderReaderTest {
 protected:
  // Lies above the model storage, the poses and the sphere records, so writing an object leaves
  // them alone.
  static constexpr std::uint32_t kObject = kArena + 0x80000;

  // A soldier: LOD table, single weapon and weapon array.
  void WriteSoldier(std::uint32_t poses) {
    const NativeGuestClassInfo& row = Row("clSoldierObject");
    // Clearing the object first sets its LOD and weapon counts to 0, so a test adds just the
    // tables it is about.
    poker.Zero(kObject, 0x800);
    // The last argument numbers the transform's words: 100 to 115 for the matrix and 116 for the
    // word after it.
    demo::WriteRenderObject(poker, kObject, row.vtable, kScene, 100);
    demo::WriteRenderModel(poker, kObject + NativeGuestClassModelOffset(row), kModelStorage, 1, 1);
    demo::WritePoseVector(poker, kObject + NativeGuestClassPoseOffset(row), kPoses, poses);
    // The poses' elements count up from 0, so element 3 of pose 1 is 16 + 3 = 19.
    for (std::uint32_t i = 0; i < 16 * poses; ++i) poker.F32(kPoses + 4 * i, static_cast<float>(i));
    record.class_info = &row;
  }

  void Read(std::uint64_t tick) {
    // Reset here, so a test sees the outcome of this read alone. The result is in the scratch
    // entry until the next read overwrites it.
    ok = true;
    ReadNativeRenderEntry(registry, cache, tick, kObject, record, reader, source, ok);
  }
  // What the tick does after a good read.
  void Publish(std::uint64_t tick) {
    // Stores a copy, since the scratch entry is used again by the next read while the stored one
    // must stay as the history.
    registry.StoreEntry(kObject, std::make_shared<const NativeRenderEntry>(registry.scratch_entry));
    record.built = true;
    record.last_built_tick = tick;
  }
  const NativeRenderEntry& Scratch() const { return registry.scratch_entry; }
};

TEST_F(RenderEntryReadTest, AFirstReadHasNoHistory) {
  WriteSoldier(2);
  Read(5);
  EXPECT_TRUE(ok);
  EXPECT_EQ(record.read_count, 1u);
  EXPECT_EQ(Scratch().transform[0], 100u);
  EXPECT_EQ(Scratch().transform[15], 115u);
  EXPECT_EQ(Scratch().transform_word, 116u);
  EXPECT_FALSE(Scratch().previous_transform.valid);
  EXPECT_EQ(Scratch().previous_poses, nullptr);
  // With no earlier poses the tick is that of the read itself.
  EXPECT_EQ(Scratch().previous_pose_tick, 5u);
  EXPECT_FALSE(Scratch().pose_snap);
  ASSERT_EQ(Scratch().models.size(), 1u);
  ASSERT_NE(Scratch().models[0].layout, nullptr);
  EXPECT_EQ(Scratch().models[0].layout->boneCount, 2u);
  ASSERT_EQ(Scratch().poses->size(), 2u);
  EXPECT_EQ((*Scratch().poses)[1][3], 19.0f);
}

TEST_F(RenderEntryReadTest, UnchangedReadsShareEverythingAndChangesKeepTheFirstPreviousTransform) {
  WriteSoldier(2);
  Read(5);
  Publish(5);
  // A copy and not a reference, as the next read writes into the same scratch entry.
  const NativeRenderEntry first = Scratch();
  Read(6);
  EXPECT_EQ(Scratch(), first);
  EXPECT_EQ(Stat(NativeRenderStat::kPoseReuses), 1u);
  Publish(6);

  // The transform and the poses change together in a tick that directly follows a published one,
  // so both get their previous state.
  poker.U32(kObject + demo::kRenderObjectTransform, 900);
  poker.F32(kPoses, 42.0f);
  Read(7);
  EXPECT_TRUE(Scratch().previous_transform.valid);
  EXPECT_EQ(Scratch().previous_transform.tick, 7u);
  EXPECT_EQ(Scratch().previous_transform.transform[0], 100u);
  EXPECT_EQ(Scratch().previous_poses, first.poses);
  EXPECT_FALSE(Scratch().pose_snap);
  Publish(7);
  // Changed again within tick 7: the first change's history stays.
  poker.U32(kObject + demo::kRenderObjectTransform, 901);
  poker.F32(kPoses, 43.0f);
  Read(7);
  // The transform keeps 100, the value before the tick, and not 900. The poses behave differently:
  // after a second change in one tick the previous list is dropped and the entry is marked as a
  // snap.
  EXPECT_EQ(Scratch().previous_transform.transform[0], 100u);
  EXPECT_EQ(Scratch().previous_poses, nullptr);
  EXPECT_TRUE(Scratch().pose_snap);

  // A reborn object starts without history.
  record.serial = 2;
  Read(8);
  EXPECT_FALSE(Scratch().previous_transform.valid);
}

TEST_F(RenderEntryReadTest, LodTableLimits) {
  struct Case {
    std::uint32_t table;
    std::uint32_t count;
    const char* error;
  };
  const std::uint32_t table = kArena + 0xA0000;
  // All 33 entries are valid, so the count of 33 can be refused only for the limit. An entry is 48
  // bytes: a word, then the model instance at +4.
  for (std::uint32_t i = 0; i < 33; ++i) {
    poker.U32(table + 48 * i, 0x1000 + i);
    demo::WriteRenderModel(poker, table + 48 * i + 4, kModelStorage, 1, 1);
  }
  for (const Case& c :
       {Case{0xDEAD0000, 0, ""}, Case{table, 32, ""}, Case{table, 33, "invalid native render LOD table"},
        Case{0, 1, "invalid native render LOD table"}}) {
    WriteSoldier(1);
    poker.U32(kObject + demo::kRenderObjectLodTable, c.table);
    poker.U32(kObject + demo::kRenderObjectLodCount, c.count);
    EXPECT_EQ(ErrorOf([&] { Read(1); }), c.error) << c.count;
    if (*c.error == '\0') {
      EXPECT_EQ(Scratch().lod_words.size(), c.count);
      // The object's own model is listed besides those of the table.
      EXPECT_EQ(Scratch().models.size(), c.count + 1);
      if (c.count == 32) {
        EXPECT_EQ(Scratch().lod_words.back(), 0x1000u + 31);
      }
    }
  }
}

TEST_F(RenderEntryReadTest, WeaponArrayLimitsAndConditions) {
  const std::uint32_t weapons = kArena + 0x100000;
  const auto weapon = [&](std::uint32_t i) { return weapons + 1408 * i; };
  // A weapon takes 1,408 bytes, with its model at +100 and its pose vector at +144. All 33 are
  // written whole, so the limit of 32 is what refuses the last row but two.
  for (std::uint32_t i = 0; i < 33; ++i) {
    poker.Zero(weapon(i), 1408);
    demo::WriteRenderModel(poker, weapon(i) + 100, kModelStorage + 0x8000, 1, 1);
    poker.U32(weapon(i) + 108, 1);
    poker.U8(weapon(i) + 1404, 1);
    poker.U8(weapon(i) + 1405, 1);
    demo::WritePoseVector(poker, weapon(i) + 144, kPoses, 1);
  }
  poker.U32(weapon(1) + 412, 2);  // mode 2 needs the word at +804
  poker.U8(weapon(2) + 1405, 0);
  poker.U32(weapon(3) + 412, 2);
  poker.U32(weapon(3) + 804, 1);
  struct Case {
    std::uint32_t array;
    std::uint32_t count;
    std::uint32_t off;
    const char* error;
    std::size_t attachments;
  };
  // Of 32 weapons 30 are attached: weapon 1 has mode 2 without its word, weapon 2 has byte 1405
  // cleared, and weapon 3 has mode 2 with the word and counts. In the last case the word at +1768
  // switches the array off, so its count of 33 is not checked.
  for (const Case& c : {Case{0, 0, 0, "", 0}, Case{weapons, 32, 0, "", 30},
                        Case{weapons, 33, 0, "invalid native render weapon array", 0},
                        Case{0, 1, 0, "invalid native render weapon array", 0}, Case{weapons, 33, 1, "", 0}}) {
    WriteSoldier(1);
    poker.U32(kObject + 1824, c.array);
    poker.U32(kObject + 1832, c.count);
    poker.U32(kObject + 1768, c.off);
    EXPECT_EQ(ErrorOf([&] { Read(1); }), c.error) << c.count;
    if (*c.error == '\0') {
      EXPECT_EQ(Scratch().attachments.size(), c.attachments) << c.count;
    }
  }
}

TEST_F(RenderEntryReadTest, ABrokenNodeTreeLeavesTheModelWithoutPoses) {
  const NativeGuestClassInfo& broken = Row("clBrokenObject");
  poker.Zero(kObject, 0x800);
  demo::WriteRenderObject(poker, kObject, broken.vtable, kScene, 0);
  demo::WriteRenderModel(poker, kObject + NativeGuestClassModelOffset(broken), kModelStorage, 1, 1);
  demo::WritePoseVector(poker, kObject + NativeGuestClassPoseOffset(broken), kPoses, 1);
  // One root but no root array: the node tree is refused when decoded. The entry read takes that
  // in, counts it and goes on; it does not throw.
  demo::WriteModelNodeHeader(poker, kObject + NativeGuestClassModelOffset(broken) + 16, 0, 1, 0, 0, false);
  record.class_info = &broken;
  Read(1);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Scratch().poses, nullptr);
  EXPECT_EQ(Stat(NativeRenderStat::kFramePosesFailed), 1u);
  EXPECT_EQ(Scratch().models.at(0).layout, nullptr);  // validated against no poses: not ready
}

TEST_F(RenderEntryReadTest, TankVehicleWeaponsAndComponentsWithTheirConstants) {
  const NativeGuestClassInfo& tank = Row("C_Tank");
  poker.Zero(kObject, 0x1400);
  demo::WriteRenderObject(poker, kObject, tank.vtable, kScene, 0);
  demo::WriteRenderModel(poker, kObject + NativeGuestClassModelOffset(tank), kModelStorage, 1, 1);
  demo::WritePoseVector(poker, kObject + NativeGuestClassPoseOffset(tank), kPoses, 1);
  record.class_info = &tank;

  const std::uint32_t weapons = kArena + 0xC0000;
  poker.Zero(weapons, 2 * 1504);
  // The vehicle's weapon array sits at +0x8A0, with its address at +0x1C and its count at +0x24
  // from there. Elements take 1,504 bytes, and their model and pose vector lie at +164 and +208.
  poker.U32(kObject + 0x8A0 + 0x1C, weapons);
  poker.U32(kObject + 0x8A0 + 0x24, 2);
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::uint32_t e = weapons + 1504 * i;
    demo::WriteRenderModel(poker, e + 164, kModelStorage, 1, 1);
    demo::WritePoseVector(poker, e + 208, kPoses, 1);
    poker.U8(e + 1468, 1);
    poker.U32(e + 172, 1);
  }
  poker.U32(weapons + 1504 + 476, 2);  // mode 2 without the word at +868

  // A pool in use, its four-byte key inline before it.
  const std::uint32_t key = kArena + 0xD0040;
  poker.U32(key + 8, 1);
  poker.U32(key - 24, 0x74696E74);  // "tint"
  poker.U32(key - 8, 4);
  poker.U32(key - 4, 15);
  // The two components lie 0x5C bytes apart and share one pool, so they differ in their value and
  // not in their key.
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::uint32_t c = kObject + 0x1078 + 0x5C * i;
    demo::WriteRenderModel(poker, c, kModelStorage, 1, 1);
    demo::WritePoseVector(poker, c + 0x48, kPoses, 1);
    poker.U32(c + 0x58, key);
    poker.U32(c + 0x3C, i == 0 ? 0xFF000000 : 0x00FF0000);  // packed
  }
  Read(1);
  EXPECT_TRUE(ok);
  const auto& attachments = Scratch().attachments;
  // Weapon 0, then the two components. Weapon 1 is left out, and the order of the list is weapons
  // first.
  ASSERT_EQ(attachments.size(), 3u);
  EXPECT_EQ(attachments[0].pose_vector, weapons + 208);
  EXPECT_EQ(attachments[0].constants, nullptr);
  const auto component_value = [&](std::size_t a) {
    const NativeRenderObjectConstants& constants = *attachments.at(a).constants;
    EXPECT_EQ(constants.size(), 1u);
    EXPECT_EQ(constants.at(0).name, "tint");
    std::array<std::uint32_t, 4> value;
    for (std::size_t i = 0; i < 4; ++i) value[i] = kuv::LoadBE32(constants.at(0).value.data() + 4 * i);
    return value;
  };
  // Packed words in guest order, the first byte's top bit inverted.
  EXPECT_EQ(component_value(1), (std::array<std::uint32_t, 4>{0x7F000000, 0, 0, 0x3F800000}));
  EXPECT_EQ(component_value(2), (std::array<std::uint32_t, 4>{0x80FF0000, 0, 0, 0x3F800000}));
  EXPECT_EQ(attachments[1].pose_vector, kObject + 0x1078 + 0x48);

  Publish(1);
  const NativeRenderEntry first = Scratch();
  Read(2);
  EXPECT_EQ(Scratch(), first);  // every list shared

  // 33 weapons go over the limit of 32. After that, a count of 1 with the address 0 is refused
  // with the same error.
  poker.U32(kObject + 0x8A0 + 0x24, 33);
  EXPECT_EQ(ErrorOf([&] { Read(3); }), "invalid native render vehicle weapon array");
  poker.U32(kObject + 0x8A0 + 0x24, 1);
  poker.U32(kObject + 0x8A0 + 0x1C, 0);
  EXPECT_EQ(ErrorOf([&] { Read(3); }), "invalid native render vehicle weapon array");
}

TEST_F(RenderEntryReadTest, MotherSphereSetsShareUnchangedSpheres) {
  const NativeGuestClassInfo& mother = Row("clUfoMother01_Dummy");
  poker.Zero(kObject, 0x800);
  demo::WriteRenderObject(poker, kObject, mother.vtable, kScene, 0);
  demo::WriteRenderModel(poker, kObject + NativeGuestClassModelOffset(mother), kModelStorage, 1, 1);
  demo::WritePoseVector(poker, kObject + NativeGuestClassPoseOffset(mother), kPoses, 1);
  demo::WriteRenderModel(poker, kObject + 1172, kModelStorage, 1, 1);
  record.class_info = &mother;
  Read(1);
  ASSERT_EQ(Scratch().mother_spheres.size(), 1u);
  // No records give an empty list and not null, so a user of the set can take its size without a
  // check.
  EXPECT_TRUE(Scratch().mother_spheres[0].spheres->empty());
  EXPECT_NE(Scratch().mother_spheres[0].layout, nullptr);  // read without a pose vector

  const std::uint32_t records = kArena + 0xE0000;
  for (std::uint32_t i = 0; i < 3; ++i)
    demo::WriteMotherSphereRecord(poker, records + 20 * i, 0.1f * i, 0.5f, 30, 0.25f);
  poker.U32(kObject + 1220, records);
  poker.U32(kObject + 1228, 3);
  poker.F32(kObject + 1216, 2.0f);
  poker.Matrix(kObject + 224, demo::kIdentityMatrix);
  Read(2);
  Publish(2);
  const NativePoseListPtr spheres = Scratch().mother_spheres[0].spheres;
  ASSERT_EQ(spheres->size(), 3u);
  EXPECT_EQ(Stat(NativeRenderStat::kSphereRecords), 3u);
  Read(3);
  EXPECT_EQ(Scratch().mother_spheres[0].spheres, spheres);
  Publish(3);
  // The spheres turn with the time: record 0 goes from 0.25 * 2 + 0.5 = 1.0 to 0.25 * 3 + 0.5 =
  // 1.25, so the matrices differ and a new list is due.
  poker.F32(kObject + 1216, 3.0f);
  Read(4);
  EXPECT_NE(Scratch().mother_spheres[0].spheres, spheres);
  // The entry published at tick 3 supplies the previous list, just as it does for poses.
  EXPECT_EQ(Scratch().mother_spheres[0].previous_spheres, spheres);
  EXPECT_EQ(Scratch().mother_spheres[0].previous_sphere_tick, 4u);
}

// The models pass draws a mother-sphere set as an instanced part: the
// sphere model once per sphere matrix, sharing the set's lists.
TEST_F(RenderEntryReadTest, MotherSphereSetsBecomeInstancedPartsOfTheirSpheres) {
  struct Case {
    const char* klass;
    std::uint32_t spheres;
    std::size_t parts;
  };
  const Case cases[] = {
      {"clUfoMother01_Dummy", 3, 1},
      {"clUfoMother01_Dummy", 0, 1},  // no records: a part without matrices
      {"clFriendPeople", 3, 0},       // no mother spheres in its row
      {"clTree", 3, 0},
  };
  const std::uint32_t records = kArena + 0xE0000;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.klass) + " spheres=" + std::to_string(c.spheres));
    // The same sphere words are written for each class, so the class row alone decides whether
    // they are read.
    const NativeGuestClassInfo& row = Row(c.klass);
    poker.Zero(kObject, 0x800);
    demo::WriteRenderObject(poker, kObject, row.vtable, kScene, 0);
    demo::WriteRenderModel(poker, kObject + NativeGuestClassModelOffset(row), kModelStorage, 1, 1);
    demo::WritePoseVector(poker, kObject + NativeGuestClassPoseOffset(row), kPoses, 1);
    demo::WriteRenderModel(poker, kObject + 1172, kModelStorage, 1, 1);
    for (std::uint32_t i = 0; i < c.spheres; ++i)
      demo::WriteMotherSphereRecord(poker, records + 20 * i, 0.5f * i, 0.25f, 3, 0.5f);
    poker.U32(kObject + 1220, c.spheres != 0 ? records : 0);
    poker.U32(kObject + 1228, c.spheres);
    poker.F32(kObject + 1216, 1.0f);
    poker.Matrix(kObject + 224, demo::kIdentityMatrix);
    record.class_info = &row;
    Read(1);
    EXPECT_TRUE(ok);
    const NativeRenderEntry& entry = Scratch();
    ASSERT_EQ(entry.instanced_parts.size(), c.parts);
    if (c.parts == 0) continue;
    const NativeRenderInstancedPart& part = entry.instanced_parts[0];
    const NativeMotherSphereSet& set = entry.mother_spheres.at(0);
    EXPECT_EQ(part.instance, kObject + 1172);
    EXPECT_EQ(part.layout, set.layout);
    // The part shares the set's list and does not copy it, so the matrices drawn cannot drift from
    // those the set holds.
    EXPECT_EQ(part.matrices, set.spheres);
    ASSERT_NE(part.layout, nullptr);
    EXPECT_EQ(part.layout->instanced, 1);
    ASSERT_NE(part.matrices, nullptr);
    EXPECT_EQ(part.matrices->size(), c.spheres);
  }
  // A read of a class without spheres leaves none behind from the last.
  const NativeGuestClassInfo& mother = Row("clUfoMother01_Dummy");
  poker.U32(kObject, mother.vtable);
  record.class_info = &mother;
  Read(2);
  ASSERT_EQ(Scratch().instanced_parts.size(), 1u);
  const NativeGuestClassInfo& tree = Row("clTree");
  // The vtable word in memory is left as it was; the reader goes by class_info. The scratch entry
  // still has the part of the read before and must drop it.
  record.class_info = &tree;
  Read(3);
  EXPECT_TRUE(Scratch().instanced_parts.empty());
}

TEST_F(RenderEntryReadTest, TheDemoTitlesTreeReadsWhole) {
  // Rounds the address down to a 64 KiB boundary, as the page is committed as a whole.
  const std::uint32_t page = demo::kDemoRenderRecordsAddress & ~0xFFFFu;
  Commit(page, 0x10000, kReadWrite);
  const std::vector<std::uint8_t> file = demo::BuildDemoBaseFile(0, 0);
  // The file is laid out like the loaded image, so the distance from the image base is also the
  // offset in the file. Just the render records are copied into guest memory.
  const std::size_t at = demo::kDemoRenderRecordsAddress - demo::kDemoImageBase;
  std::memcpy(Host(demo::kDemoRenderRecordsAddress), file.data() + at, demo::kDemoRenderRecordsSize);
  record.class_info = FindNativeGuestClass(demo::kDemoRenderObjectClass);
  ASSERT_NE(record.class_info, nullptr);
  ReadNativeRenderEntry(registry, cache, 1, demo::kDemoRenderObjectAddress, record, reader, source, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Scratch().transform[0], 0x3F800000u);
  ASSERT_EQ(Scratch().poses->size(), 1u);
  EXPECT_TRUE(SameNativePoseMatrix(Scratch().poses->at(0), demo::kIdentityMatrix));
  ASSERT_EQ(Scratch().models.size(), 1u);
  const NativeModelLayoutPtr& layout = Scratch().models[0].layout;
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->instance, demo::kDemoRenderObjectModel);
  ASSERT_EQ(layout->batches.size(), 1u);
  EXPECT_EQ(layout->batches[0].draws.size(), 1u);
}

// Random words in objects, models and node tables cost the entry, never
// the process.
TEST_F(RenderEntryReadTest, RandomGuestWordsGiveErrorsPerEntry) {
  std::mt19937 random(2029);
  // Words that point back into the arena often enough to reach deep.
  const auto word = [&] {
    // A quarter of the words are fully random, a quarter small numbers that pass as counts, and
    // half aligned addresses in the first 0x20000 bytes of the arena, the part filled with such
    // words.
    switch (random() % 4) {
      case 0:
        return static_cast<std::uint32_t>(random());
      case 1:
        return static_cast<std::uint32_t>(random() % 64);
      default:
        return kArena + (static_cast<std::uint32_t>(random()) % 0x20000 & ~3u);
    }
  };
  std::uint64_t failures = 0;
  std::uint64_t reads = 0;
  for (int round = 0; round < 6; ++round) {
    for (std::uint32_t a = kArena; a < kArena + 0x20000; a += 4) poker.U32(a, word());
    for (const NativeGuestClassInfo& row : NativeGuestClassesForTest()) {
      if (NativeGuestClassSkipped(row)) continue;
      for (std::uint32_t object = kArena; object < kArena + 0x20000; object += 0x2A00) {
        // A new record for each read, so no kept capture or history can spare the reader the
        // random words.
        NativeRenderRecord fresh = NewNativeRenderRecord(7);
        fresh.class_info = &row;
        bool fine = true;
        ++reads;
        try {
          // Errors must come as std::runtime_error. Anything else passes the catch and fails the
          // test.
          ReadNativeRenderEntry(registry, cache, 3, object, fresh, reader, source, fine);
        } catch (const std::runtime_error&) {
          ++failures;
        }
      }
    }
  }
  // Shows that the random words do reach the readers' checks.
  EXPECT_GT(failures, 0u);
  EXPECT_GT(reads, failures / 2);
  // A sound object read afterwards is read whole.
  poker.Zero(kArena, 0x20000);
  WriteSoldier(2);
  Read(4);
  EXPECT_TRUE(ok);
  EXPECT_NE(Scratch().models.at(0).layout, nullptr);
}

}  // namespace
}  // namespace qel::native::test
