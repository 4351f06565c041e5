/*
 * Drives the D3D12 backend against real devices and checks its frame rules, resource creation,
 * counters and exact error texts. The tests build a backend, mostly through MakeTestBackend, and
 * turn a refused call into its message with ErrorOf. GPU results follow one path: BeginFrame,
 * record on a recorder's list, Submit, WaitIdle, then read back. Where a test needs the Direct3D
 * objects, it downcasts the interface to the D3D12 class to reach its resource, tracked state or
 * fence stamp. Scene and registry options come from settings stored outside any backend, so the
 * test that changes them also puts two of them back to empty or zero.
 */
#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_completion.h"

#include "d3d12/d3d12_backend_test_support.h"
#include "d3d12/warp_adapter_probe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel::native {
namespace {

using test::ErrorOf;
using test::MakeTestBackend;

TEST(D3D12BackendTest, ConstructsOutsideAFrameWithOneRecorderAndZeroCounters) {
  auto backend = MakeTestBackend();
  EXPECT_EQ(backend->Name(), "d3d12");
  EXPECT_FALSE(backend->FrameOpen());
  EXPECT_EQ(backend->RecorderCount(), 1u);
  EXPECT_FALSE(backend->HasParallelRecorders());
  EXPECT_EQ(backend->RawAccess(), backend.get());
  const NativeBackendStatistics stats = backend->Statistics();
  EXPECT_EQ(stats.frames, 0u);
  EXPECT_EQ(stats.buffers, 0u);
  EXPECT_EQ(stats.textures, 0u);
  EXPECT_NE(backend->PipelineCacheReport().find("pipeline manifest "), std::string::npos);
  // The pool part of the report is present before a buffer exists, with its counts at zero. The
  // search starts at the comma, so the pool section must follow other text in the same report.
  EXPECT_NE(backend->PipelineCacheReport().find(", buffer_pool placed=0 live=0 heaps=0 heap_mb=0 refused=0"),
            std::string::npos);
}

TEST(D3D12BackendTest, RecorderNeedsAnOpenFrameAndAnExistingIndex) {
  auto backend = MakeTestBackend();
  EXPECT_EQ(ErrorOf([&] { backend->Recorder(0); }), "the D3D12 backend has no frame open; call BeginFrame first");
  backend->BeginFrame();
  // Both accessors must hand out the same object, so state recorded through the general interface
  // is the state the D3D12 code sees.
  EXPECT_EQ(&backend->Recorder(0), &backend->DeviceRecorder(0));
  EXPECT_EQ(ErrorOf([&] { backend->Recorder(1); }), "recorder 1 does not exist; this backend has 1");
  // The refused second BeginFrame must leave the first frame open, otherwise the Submit that
  // follows would fail.
  EXPECT_EQ(ErrorOf([&] { backend->BeginFrame(); }), "a D3D12 frame is already open");
  backend->Submit();
  EXPECT_EQ(ErrorOf([&] { backend->Submit(); }), "Submit with no frame open");
  // One frame is counted after one good BeginFrame and Submit pair; the refused calls around it
  // add nothing.
  EXPECT_EQ(backend->Statistics().frames, 1u);
}

TEST(D3D12BackendTest, TwoRecordersAreParallelAndEachGetsItsList) {
  NativeD3D12Options options = test::SmallBackendOptions();
  options.recorders = 2;
  auto backend = MakeTestBackend(options);
  EXPECT_TRUE(backend->HasParallelRecorders());
  EXPECT_EQ(backend->RecorderCount(), 2u);
  backend->BeginFrame();
  for (std::uint32_t i = 0; i < 2; ++i) {
    // Recorder i writes to the device's list i. If two recorders shared a list, recording from two
    // threads would break Direct3D's rule that a command list is used by one thread at a time.
    EXPECT_EQ(backend->DeviceRecorder(i).CommandList(), backend->DeviceObject().CommandList(i));
  }
  backend->Submit();
  // After Submit the recorder lets go of its list, so later code cannot record into a list that is
  // already closed.
  EXPECT_EQ(backend->DeviceRecorder(1).CommandList(), nullptr);
}

TEST(D3D12BackendTest, GeometryWorkersNeedTheDrawPacketRecorderAndAreLimited) {
  NativeD3D12Options options = test::SmallBackendOptions();
  options.geometry_workers = 33;
  // With 33 workers both refusals could apply, and the limit text wins, so the range is checked
  // before the availability of the draw-packet recorder. The value 2 below passes the range check
  // and meets the second refusal.
  EXPECT_EQ(ErrorOf([&] { MakeTestBackend(options); }), "geometry worker limit is 32");
  // The options helper checks the same limit by itself, before a backend is involved.
  EXPECT_EQ(ErrorOf([] { NativeD3D12SceneOptions(false, 33); }), "geometry worker limit is 32");
  options.geometry_workers = 2;
  EXPECT_EQ(ErrorOf([&] { MakeTestBackend(options); }), "the draw-packet recorder is not available");
}

TEST(D3D12BackendTest, SceneOptionsFollowTheStoredSettings) {
  // These setters take no backend or options object: they change state shared by later callers in
  // the process. Values must therefore be set before the options are built, and a test that relies
  // on them has to set them itself.
  SetNativeUploadMegabytes(24);
  SetNativeD3D12DebugLayer(false);
  SetNativeD3D12PipelineCacheDirectory(L"C:\\cache");
  const NativeD3D12Options scene = NativeD3D12SceneOptions(false, 32);
  EXPECT_EQ(scene.upload_bytes, 24ull * 1024 * 1024);
  // The view count grows with the workers up to a ceiling. Three workers give 65536 * (3 + 1) =
  // 262144; the same product for 32 workers would be 2162688, but 1048576 is expected.
  EXPECT_EQ(scene.view_descriptors, 1048576u);
  EXPECT_EQ(NativeD3D12SceneOptions(false, 3).view_descriptors, 65536u * 4);
  EXPECT_EQ(std::filesystem::path(scene.pipeline_manifest_path).filename(), L"d3d12_pipelines.bin");
  const NativeD3D12Options warp = NativeD3D12SceneOptions(true, 0);
  // The stored debug layer setting is false here, so the software adapter turns the layer on
  // regardless of it.
  EXPECT_TRUE(warp.debug_layer);
  // The software adapter has a manifest name of its own, so the two kinds of device do not
  // overwrite each other's pipeline list.
  EXPECT_EQ(std::filesystem::path(warp.pipeline_manifest_path).filename(), L"d3d12_pipelines_warp.bin");
  SetNativeD3D12PipelineCacheDirectory({});
  // An empty directory must give an empty path, not a bare file name that would land in the
  // working directory.
  EXPECT_TRUE(NativeD3D12SceneOptions(false, 0).pipeline_manifest_path.empty());
  const NativeD3D12Options registry = NativeD3D12RegistryOptions(false);
  EXPECT_EQ(registry.buffer_pool_heap_bytes, 16ull * 1024 * 1024);
  EXPECT_EQ(registry.buffer_pool_pinned_heaps, 0u);
  // The directory was cleared above, so the registry path is empty under the same setting that
  // empties the scene path.
  EXPECT_TRUE(registry.pipeline_manifest_path.empty());
  EXPECT_TRUE(NativeD3D12RegistryOptions(true).debug_layer);
  SetNativeUploadMegabytes(0);
  // A stored size of 0 does not mean a ring of zero bytes: the registry options then use 16 MiB.
  EXPECT_EQ(NativeD3D12RegistryOptions(false).upload_bytes, 16ull * 1024 * 1024);
}

// The software back end is made where the WARP adapter exists and fails
// cleanly, with the enumeration's own text, where it does not.
TEST(D3D12BackendTest, WarpIsMadeOrFailsCleanlyWithoutASoftwareAdapter) {
  // The probe holds a text when the adapter cannot be had and is empty when it can, so the same
  // test has a definite expectation on either kind of machine.
  const std::optional<std::string> failure = test::WarpAdapterFailureText();
  if (failure) {
    EXPECT_EQ(ErrorOf([] { MakeTestBackend(NativeD3D12RegistryOptions(true)); }), *failure);
  } else {
    auto backend = MakeTestBackend(NativeD3D12RegistryOptions(true));
    ASSERT_NE(backend, nullptr);
    EXPECT_TRUE(backend->DeviceObject().IsWarp());
  }
}

TEST(D3D12BackendTest, BuffersAreRefusedBeforeTheyAreCounted) {
  auto backend = MakeTestBackend();
  // One byte more than the 64-byte buffers below, so the second case can pass contents that are
  // too long by exactly one.
  const std::vector<std::uint8_t> bytes(65, 1);
  struct Case {
    std::uint64_t size;
    bool dynamic;
    std::size_t contents;
    const char* error;
  };
  // A static buffer may be given fewer bytes than its size, but a dynamic one may not: 16 bytes
  // for a dynamic buffer of 64 is refused, while the static case fails only because 65 is more
  // than 64.
  const Case cases[] = {
      {0, false, 0, "a zero-byte buffer cannot be created"},
      {64, false, 65, "initial buffer contents are larger than the buffer"},
      {64, true, 16,
       "a dynamic buffer is updated whole or not at all; this update covers 16 of 64 bytes at offset 0"},
  };
  for (const Case& c : cases) {
    // The contents span takes its length from the case, so length 0 passes a valid pointer with no
    // bytes.
    EXPECT_EQ(ErrorOf([&] { backend->CreateBuffer({c.size, false, false, false, c.dynamic}, {bytes.data(), c.contents}); }),
              c.error);
  }
  // The checks must come before the counters move. Counting first would leave a refused buffer in
  // these totals with no object whose release could take it out again.
  EXPECT_EQ(backend->Statistics().buffers, 0u);
  EXPECT_EQ(backend->Statistics().buffer_bytes, 0u);
  EXPECT_EQ(backend->Statistics().buffers_committed, 0u);
}

TEST(D3D12BackendTest, StaticBuffersWithWholeContentsArePlacedOthersCommitted) {
  auto backend = MakeTestBackend();
  const std::vector<std::uint8_t> bytes = test::Pattern(256, 3);
  // The three buffers have the same size and differ in one point each: static with full contents,
  // static without contents, and dynamic with full contents. The first is the one that can be
  // placed in a pool heap.
  auto placed = backend->CreateBuffer({256, true, false, false, false}, bytes);
  auto empty = backend->CreateBuffer({256, true, false, false, false}, {});
  auto dynamic = backend->CreateBuffer({256, true, false, false, true}, bytes);
  EXPECT_EQ(placed->Size(), 256u);
  const NativeBackendStatistics stats = backend->Statistics();
  EXPECT_EQ(stats.buffers, 3u);
  EXPECT_EQ(stats.buffer_bytes, 768u);
  // The empty and the dynamic buffer are the two committed ones; together with the placed one they
  // make up the 3 buffers and 3 * 256 = 768 bytes.
  EXPECT_EQ(stats.buffers_committed, 2u);
  EXPECT_EQ(stats.buffers_placed, 1u);
  // No frame is open, so contents wait in a queue. Two buffers came with bytes; the empty one adds
  // no upload.
  EXPECT_EQ(backend->PendingBufferUploads(), 2u);
  auto& own = static_cast<D3D12Buffer&>(*placed);
  // The read-back must see the queued upload first. It returns the full pattern and leaves nothing
  // pending, so the uploads are recorded ahead of the copy that reads the buffer.
  EXPECT_EQ(test::ReadBack(*backend, own.Resource(), own.Tracked().state, 0, 256), bytes);
  EXPECT_EQ(backend->PendingBufferUploads(), 0u);
}

TEST(D3D12BackendTest, BufferContentsInsideAFrameAreRecordedAtOnce) {
  auto backend = MakeTestBackend();
  const std::vector<std::uint8_t> bytes = test::Pattern(100, 9);
  backend->BeginFrame();
  // Inside an open frame the copy goes straight into the frame's commands, so nothing is queued.
  // The 100 bytes fill part of the 128, which a static buffer allows.
  auto buffer = backend->CreateBuffer({128, false, false, true, false}, bytes);
  EXPECT_EQ(backend->PendingBufferUploads(), 0u);
  backend->Submit();
  auto& own = static_cast<D3D12Buffer&>(*buffer);
  // Nothing used the buffer after the upload, so it stays in the copy destination state. The next
  // use has to transition from this tracked state; a wrong value here would give a barrier with a
  // false starting state.
  EXPECT_EQ(*own.Tracked().state, static_cast<std::uint32_t>(D3D12_RESOURCE_STATE_COPY_DEST));
  // Only the first 100 bytes were given, so the remaining 28 are not compared.
  std::vector<std::uint8_t> start = test::ReadBack(*backend, own.Resource(), own.Tracked().state, 0, 100);
  EXPECT_EQ(start, bytes);
}

TEST(D3D12BackendTest, RenderTargetChecksAndSampledDepthForms) {
  auto backend = MakeTestBackend();
  NativeBackendTextureDesc desc;
  desc.width = 8;
  desc.height = 8;
  desc.format = 28;
  desc.sample_count = 4;
  desc.sampled = true;
  EXPECT_EQ(ErrorOf([&] { backend->CreateRenderTarget(desc); }),
            "a multisampled target cannot be sampled directly; resolve it into a texture");
  // One description is changed step by step from here on. Fields keep their values between the
  // checks, so moving a block changes what the later ones test.
  desc.sampled = false;
  desc.compute_writable = true;
  EXPECT_EQ(ErrorOf([&] { backend->CreateRenderTarget(desc); }),
            "only a single-sampled colour target can be written by compute");
  desc.compute_writable = false;
  // Whether 4 samples work depends on the adapter and format, so creation is tried only when the
  // backend reports support.
  if (backend->SupportsSampleCount(28, 4)) {
    EXPECT_NE(backend->CreateRenderTarget(desc), nullptr);
  }
  EXPECT_TRUE(backend->SupportsSampleCount(28, 1));
  EXPECT_FALSE(backend->SupportsSampleCount(28, 3));

  desc.sample_count = 1;
  desc.depth = true;
  desc.sampled = true;
  desc.format = 55;
  // Format 55 is refused only in its sampled form: the same description is accepted below once
  // sampled is false.
  EXPECT_EQ(ErrorOf([&] { backend->CreateRenderTarget(desc); }), "depth format 55 has no sampled form");
  desc.sampled = false;
  EXPECT_NE(backend->CreateRenderTarget(desc), nullptr);
  desc.sampled = true;
  desc.format = 40;
  auto depth = backend->CreateRenderTarget(desc);
  auto& own = static_cast<D3D12RenderTarget&>(*depth);
  // The resource is made typeless because Direct3D needs one format for the depth view and another
  // for the shader view of the same memory.
  EXPECT_EQ(own.Resource()->GetDesc().Format, DXGI_FORMAT_R32_TYPELESS);
  ASSERT_NE(depth->Texture(), nullptr);
  // The target and its texture must share one tracked state, compared here by address. With two
  // copies, a transition made through one would leave the other out of date.
  EXPECT_EQ(&static_cast<D3D12Texture*>(depth->Texture())->Tracked(), &own.Tracked());
  EXPECT_EQ(*own.Tracked().state, static_cast<std::uint32_t>(D3D12_RESOURCE_STATE_DEPTH_WRITE));
  // Render targets are not counted as textures, even the one that can be sampled.
  EXPECT_EQ(backend->Statistics().textures, 0u);
}

TEST(D3D12BackendTest, QueriesNeedEightBytesAndStayUnreadyUntilTheirFencePasses) {
  auto backend = MakeTestBackend();
  EXPECT_EQ(ErrorOf([&] { backend->CreateQuery(NativeBackendQueryKind::TimestampDomain); }),
            "D3D12 timestamp domains use the command queue frequency");
  auto query = backend->CreateQuery(NativeBackendQueryKind::Timestamp);
  auto& own = static_cast<D3D12Query&>(*query);
  std::array<std::uint8_t, 8> result{};
  // A query that has not been resolved reports not ready instead of failing.
  EXPECT_FALSE(backend->ReadQuery(*query, result));
  backend->BeginFrame();
  ID3D12GraphicsCommandList* list = backend->DeviceRecorder(0).OpenCommandList();
  // EndQuery writes the timestamp into the query heap, and the resolve then copies it to the
  // buffer the CPU can read. Resolving first would copy an unwritten entry.
  list->EndQuery(own.Heap(), D3D12_QUERY_TYPE_TIMESTAMP, 0);
  list->ResolveQueryData(own.Heap(), D3D12_QUERY_TYPE_TIMESTAMP, 0, 1, own.Readback(), 0);
  // The stamp is the fence value of the open frame. It ties the result to the submission that
  // carries the resolve.
  own.SetResolveStamp(backend->DeviceObject().FenceValue());
  EXPECT_FALSE(backend->ReadQuery(*query, result));
  backend->Submit();
  backend->DeviceObject().WaitIdle();
  std::array<std::uint8_t, 4> small{};
  // The query is ready by now, so the size of the output is the sole reason for this refusal.
  EXPECT_EQ(ErrorOf([&] { backend->ReadQuery(*query, small); }), "a backend query result needs 8 bytes");
  EXPECT_TRUE(backend->ReadQuery(*query, result));
  // Readiness is worked out again on each call: a stamp 100 past the completed value makes the
  // query unready although it was read successfully just before.
  own.SetResolveStamp(backend->DeviceObject().CompletedFenceValue() + 100);
  EXPECT_FALSE(backend->ReadQuery(*query, result));
}

TEST(D3D12BackendTest, TimestampsAreReadOnlyWhenEveryEntryIsResolved) {
  auto backend = MakeTestBackend();
  EXPECT_GT(backend->TimestampFrequency(), 0u);
  EXPECT_EQ(ErrorOf([&] { backend->CreateTimestamps(0); }), "an empty timestamp set cannot be created");
  auto set = backend->CreateTimestamps(4);
  auto& own = static_cast<D3D12Timestamps&>(*set);
  EXPECT_EQ(set->Count(), 4u);
  backend->BeginFrame();
  ID3D12GraphicsCommandList* list = backend->DeviceRecorder(0).OpenCommandList();
  // Two of the four entries are written, resolved and stamped. Entries 2 and 3 stay unresolved for
  // the checks below.
  for (UINT i = 0; i < 2; ++i) list->EndQuery(own.Heap(), D3D12_QUERY_TYPE_TIMESTAMP, i);
  list->ResolveQueryData(own.Heap(), D3D12_QUERY_TYPE_TIMESTAMP, 0, 2, own.Readback(), 0);
  for (std::uint32_t i = 0; i < 2; ++i) own.SetResolveStamp(i, backend->DeviceObject().FenceValue());
  backend->Submit();
  backend->DeviceObject().WaitIdle();
  std::array<std::uint64_t, 2> values{};
  ASSERT_TRUE(backend->ReadTimestamps(*set, 0, values));
  // The two entries were recorded in order on one list, so the first cannot be later than the
  // second. They may be equal.
  EXPECT_LE(values[0], values[1]);
  std::array<std::uint64_t, 3> three{};
  // Entries 0 to 2 lie inside the set, but entry 2 was not resolved, so the whole read reports not
  // ready. This is a result, not an error.
  EXPECT_FALSE(backend->ReadTimestamps(*set, 0, three));
  // Range errors throw even though readiness does not: 3 + 2 = 5 is past the 4 entries. An empty
  // range is refused by the next check too, although it starts inside the set.
  EXPECT_EQ(ErrorOf([&] { backend->ReadTimestamps(*set, 3, values); }), "timestamp range 3+2 is outside a set of 4");
  EXPECT_EQ(ErrorOf([&] { backend->ReadTimestamps(*set, 0, std::span<std::uint64_t>()); }),
            "timestamp range 0+0 is outside a set of 4");
}

TEST(D3D12BackendTest, SamplersAreCachedByTheirDirect3DDescription) {
  auto backend = MakeTestBackend();
  NativeSamplerDesc point;
  auto* first = static_cast<D3D12Sampler*>(backend->CreateSampler(point));
  // Equal descriptions give the same pointer. The caller gets a plain pointer and does not delete
  // it.
  EXPECT_EQ(first, backend->CreateSampler(point));
  EXPECT_EQ(first->Desc().Filter, 0);
  EXPECT_EQ(first->Desc().MaxAnisotropy, 1u);
  NativeSamplerDesc aniso;
  aniso.mip_filter = 2;
  auto* second = static_cast<D3D12Sampler*>(backend->CreateSampler(aniso));
  EXPECT_NE(first, second);
  // Changing mip_filter to 2 alone changes the Direct3D filter and raises the anisotropy from 1 to
  // 16, so this description needs a cache entry of its own.
  EXPECT_EQ(second->Desc().Filter, 0x55);
  EXPECT_EQ(second->Desc().MaxAnisotropy, 16u);
  aniso.address_w = 5;
  // An unknown address mode is refused rather than replaced by some default.
  EXPECT_EQ(ErrorOf([&] { backend->CreateSampler(aniso); }), "unknown backend address mode");
}

TEST(D3D12BackendTest, CompletionsNeedAClosedFrameAndCompleteAfterTheGpu) {
  auto backend = MakeTestBackend();
  backend->BeginFrame();
  // A completion stands for submitted work. The lists of an open frame are not submitted yet, so
  // there is nothing whose end could be awaited.
  EXPECT_EQ(ErrorOf([&] { backend->CreateCompletion(); }), "D3D12 completion requires submitted command lists");
  backend->Submit();
  auto completion = backend->CreateCompletion();
  backend->DeviceObject().WaitIdle();
  EXPECT_TRUE(completion->IsComplete());
  // A completion is taken again once nobody holds it, for the new value.
  NativeBackendCompletion* first = completion.get();
  auto held = backend->CreateCompletion();
  // The first completion is finished but still held, so its object may not be handed out again;
  // its holder would see it change.
  EXPECT_NE(held.get(), first);
  completion.reset();
  auto again = backend->CreateCompletion();
  EXPECT_EQ(again.get(), first);
  // The reused object must carry a fresh fence value. With its old one it would report complete
  // for work that was issued later.
  EXPECT_GT(static_cast<D3D12Completion&>(*again).Value(), static_cast<D3D12Completion&>(*held).Value());
  backend->DeviceObject().WaitIdle();
  EXPECT_TRUE(again->IsComplete());
}

TEST(D3D12BackendTest, TheShutdownWaitCoversSubmittedWorkAlsoWithAFrameOpen) {
  auto backend = MakeTestBackend();
  backend->BeginFrame();
  backend->Submit();
  auto submitted = backend->CreateCompletion();
  // This frame stays unsubmitted during the wait. Waiting for its fence value could not succeed,
  // since the value is signalled by its Submit, so the wait has to stop at work already submitted.
  backend->BeginFrame();
  EXPECT_TRUE(backend->WaitForSubmittedWork(30000));
  EXPECT_TRUE(submitted->IsComplete());
  // The open frame is closed before the backend is destroyed.
  backend->Submit();
}

}  // namespace
}  // namespace qel::native
