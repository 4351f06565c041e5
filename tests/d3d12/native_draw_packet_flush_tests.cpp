/*
 * Drives a parallel recorder over logging fakes and compares the calls that reach them with what
 * was captured. Captured draws wait as packets until a flush, or until enough have gathered to
 * hand a job to a worker early; then they are replayed into the producer's fake at index 0 or into
 * a worker's at its number plus one. The flush tests look at who records which packets, in what
 * order, and what happens when workers stop or fail. The replay tests look at the state calls sent
 * between draws. Several tests run a first frame, flush, reset and clear the logs, because the
 * length of that segment decides how the next one is streamed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "d3d12/native_draw_packet_test_support.h"
#include "native_graphics/backend/draw_packets/native_draw_packet_recorder.h"
#include "native_graphics/backend/native_bridge_user.h"

namespace qel::native {
namespace {

using testing::ConstantImage;
using testing::FakeBuffer;
using testing::FakePipeline;
using testing::FakeQuery;
using testing::FakeTarget;
using testing::FakeTexture;
using testing::FakeTimestamps;
using testing::PacketRig;

// Distinct packets: each draw binds new constant bytes and nothing folds.
void CaptureDraws(NativeParallelRecorder& recorder, FakePipeline& pipeline, std::uint32_t count,
                  std::uint32_t first_seed = 0) {
  recorder.SetPipeline(pipeline);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The loop counter also goes in as first_index below, so a test can tell from args[2] of a
    // logged draw which packet it was. Raising the seed by one shifts the image bytes by 31 modulo
    // 256, so neighbouring packets differ.
    recorder.SetConstants(NativeShaderStage::Vertex, 0, ConstantImage(64, first_seed + i));
    recorder.DrawIndexed(6, i, 0);
  }
}

TEST(DrawPacketFlush, BelowTheWorkerMinimumPacketsStayOnTheProducer) {
  struct Case {
    std::uint32_t packets;
    std::uint64_t serial_flushes;
    std::uint64_t serial_draws;
    std::uint64_t batches;
    std::size_t producer_draws;
  };
  // The rig's default worker minimum is 32, so the cases sit on either side of it: 31 packets make
  // one serial flush on recorder 0, while 32 make one batch for the workers and leave recorder 0
  // without draws.
  for (const Case c : {Case{31, 1, 31, 0, 31}, Case{32, 0, 0, 1, 0}}) {
    PacketRig rig(4);
    FakePipeline pipeline;
    CaptureDraws(*rig.recorder, pipeline, c.packets);
    rig.recorder->Flush(false);
    const NativeBackendStatistics stats = rig.recorder->Statistics();
    EXPECT_EQ(stats.serial_flushes, c.serial_flushes) << c.packets;
    EXPECT_EQ(stats.serial_draws, c.serial_draws) << c.packets;
    EXPECT_EQ(stats.batches, c.batches) << c.packets;
    EXPECT_EQ(rig.fakes[0]->DrawCount(), c.producer_draws) << c.packets;
    std::size_t worker_draws = 0;
    for (std::uint32_t w = 0; w < 4; ++w) worker_draws += rig.WorkerDraws(w);
    EXPECT_EQ(worker_draws, c.packets - c.producer_draws) << c.packets;
    // A single entry means the submit callback ran once; false is the reopen value that was given
    // to Flush.
    EXPECT_EQ(rig.flushes, std::vector<bool>{false}) << c.packets;
  }
}

TEST(DrawPacketFlush, PacketsAreSplitIntoContiguousChunks) {
  struct Case {
    std::uint32_t workers;
    std::uint32_t packets;
    std::vector<std::size_t> per_worker;
    std::uint64_t worker_mask;
  };
  // A remainder lands in the last chunk: 100 over 3 gives 33, 33 and 34, and 33 over 8 gives seven
  // chunks of 4 and one of 5. The mask has one bit per worker that took part, so eight workers
  // give 0xFF.
  const Case cases[] = {
      {3, 100, {33, 33, 34}, 0b111},
      {1, 40, {40}, 0b1},
      {4, 32, {8, 8, 8, 8}, 0b1111},
      {8, 33, {4, 4, 4, 4, 4, 4, 4, 5}, 0xFF},
  };
  for (const Case& c : cases) {
    PacketRig rig(c.workers);
    FakePipeline pipeline;
    CaptureDraws(*rig.recorder, pipeline, c.packets);
    rig.recorder->Flush(false);
    std::uint32_t first_index = 0;
    for (std::uint32_t w = 0; w < c.workers; ++w) {
      const auto draws = rig.fakes[w + 1]->Named("DrawIndexedInstanced");
      // An ASSERT, since front() on an empty vector in the next check would be undefined.
      ASSERT_EQ(draws.size(), c.per_worker[w]) << c.packets << " worker " << w;
      // The running total is the first_index the chunk must begin with: for 100 packets over 3
      // workers that is 0, 33 and 66.
      EXPECT_EQ(draws.front().args[2], first_index) << "chunks are contiguous, worker " << w;
      first_index += static_cast<std::uint32_t>(draws.size());
    }
    const NativeBackendStatistics stats = rig.recorder->Statistics();
    EXPECT_EQ(stats.worker_mask, c.worker_mask);
    EXPECT_EQ(stats.batches, 1u);
    // How many workers overlap depends on thread scheduling, so just the lower bound can be
    // checked.
    EXPECT_GE(stats.max_concurrent, 1u);
    EXPECT_EQ(rig.flushes, std::vector<bool>{false});
  }
}

TEST(DrawPacketFlush, TimestampsKeepTheirPlaceAmongTheDraws) {
  struct Case {
    std::uint32_t workers;
    std::uint32_t packets;
    std::uint32_t recorder;  // that records the events
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      // 100 packets over 3 jobs: the last job records the closing events after its 34th draw.
      {3, 100, 3, {"DrawIndexedInstanced", "WriteTimestamp", "ResolveTimestamps"}},
      // 5 packets stay on recorder 0.
      {3, 5, 0, {"DrawIndexedInstanced", "WriteTimestamp", "ResolveTimestamps"}},
  };
  for (const Case& c : cases) {
    PacketRig rig(c.workers);
    FakePipeline pipeline;
    FakeTimestamps timestamps(2);
    CaptureDraws(*rig.recorder, pipeline, c.packets);
    // Packets are still pending here, so both events have to travel with them. Recorded right away
    // they would land on recorder 0 ahead of the draws they follow.
    rig.recorder->WriteTimestamp(timestamps, 1);
    rig.recorder->ResolveTimestamps(timestamps, 0, 2);
    rig.recorder->Flush(false);
    const std::vector<std::string> ops = rig.fakes[c.recorder]->Ops();
    // The range below starts three entries before the end, which needs at least three logged
    // calls.
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()), c.tail) << c.packets;
  }
}

TEST(DrawPacketFlush, ATimestampWithNothingPendingIsRecordedAtOnce) {
  PacketRig rig(2);
  FakeTimestamps timestamps(2);
  rig.recorder->WriteTimestamp(timestamps, 0);
  // Checked without a Flush: no draw is waiting, so there is no order to keep and the call goes
  // straight to recorder 0.
  EXPECT_EQ(rig.fakes[0]->Ops(), std::vector<std::string>{"WriteTimestamp"});
}

TEST(DrawPacketFlush, LastFrameSegmentsStartWorkersEarly) {
  struct Case {
    std::uint32_t workers;
    // Length of the first frame's segment, from which the second frame's threshold is worked out.
    std::uint32_t previous;
    std::uint32_t packets;
    std::uint64_t streamed;
    std::vector<std::size_t> per_worker;
  };
  // With a threshold of 313, jobs go out at packets 313, 626 and 939, which leaves 1000 - 939 = 61
  // for the flush. Without a threshold the flush splits what it has: 100 over 4 workers is 25
  // each.
  const Case cases[] = {
      // threshold (1000 + 4 - 62 - 2) / 3 = 313: three early jobs, the rest at the flush
      {4, 1000, 1000, 3, {313, 313, 313, 61}},
      // one worker never streams
      {1, 1000, 40, 0, {40}},
      // a previous segment below the minimum gives no threshold
      {4, 31, 100, 0, {25, 25, 25, 25}},
  };
  for (const Case& c : cases) {
    PacketRig rig(c.workers);
    FakePipeline pipeline;
    CaptureDraws(*rig.recorder, pipeline, c.previous);
    rig.recorder->Flush(false);
    rig.recorder->Reset();
    // Drops the first frame's draws and its flush entry, so that the expectations below count the
    // second frame alone.
    rig.ClearLogs();

    CaptureDraws(*rig.recorder, pipeline, c.packets, 1000);
    // Read before the Flush, so the jobs counted here were handed out during capture.
    EXPECT_EQ(rig.recorder->Statistics().streamed_jobs, c.streamed) << c.previous;
    rig.recorder->Flush(false);
    std::vector<std::size_t> per_worker;
    for (std::uint32_t w = 0; w < c.workers; ++w) per_worker.push_back(rig.WorkerDraws(w));
    EXPECT_EQ(per_worker, c.per_worker) << c.previous;
    EXPECT_EQ(rig.flushes, std::vector<bool>{false});
  }
}

// The bridge's shutdown stops the workers, maybe while jobs are handed out
// and the producer is still capturing: what was handed out is recorded by
// the workers, the rest by the producer into the same worker recorders, and
// no flush waits for a worker that is gone.
TEST(DrawPacketFlush, StoppedWorkersLeaveTheRestOfTheFrameToTheProducer) {
  struct Case {
    std::uint32_t stop_after;  // packets captured before the stop
    std::uint64_t streamed;
  };
  // With a threshold of 313, a stop at 0 comes before the first job, a stop at 400 finds one job
  // out and 87 packets pending, and a stop at 1000 finds three jobs out. Split and streamed count
  // have to be the same in the three cases.
  for (const Case c : {Case{0, 3}, Case{400, 3}, Case{1000, 3}}) {
    std::vector<std::string> stopped;
    std::map<std::uint64_t, std::function<void()>> stops;
    // The callbacks refer to locals of this loop pass, which is why the registry is emptied again
    // at the end of the pass.
    SetNativeBridgeUserRegistry({[&](std::string name, std::function<void()> stop) {
                                   stopped.push_back(std::move(name));
                                   // The key is the size before insertion plus one and the
                                   // returned token is the size after it, so the two match: the
                                   // first stop gets 1 in both places.
                                   stops.emplace(stops.size() + 1, std::move(stop));
                                   return static_cast<std::uint64_t>(stops.size());
                                 },
                                 [&](std::uint64_t token) { stops.erase(token); }});
    {
      // Lives in an inner block so that the recorder is destroyed, and unregisters through the
      // callback above, before stops is examined.
      PacketRig rig(4);
      ASSERT_EQ(stopped, std::vector<std::string>{"the geometry workers"});
      FakePipeline pipeline;
      CaptureDraws(*rig.recorder, pipeline, 1000);
      rig.recorder->Flush(false);
      rig.recorder->Reset();
      rig.ClearLogs();

      CaptureDraws(*rig.recorder, pipeline, c.stop_after, 1000);
      // From another thread, as the shutdown runs on the UI thread.
      std::thread([&] {
        // The producer joins this thread at once, so the stop callbacks have to return without
        // waiting for the producer to do anything.
        for (auto& [token, stop] : stops) stop();
      }).join();
      // With stop_after 1000 this call captures no draws and just sets the pipeline; with 0 the
      // same is true of the capture before the stop.
      CaptureDraws(*rig.recorder, pipeline, 1000 - c.stop_after, 1000 + c.stop_after);
      rig.recorder->Flush(false);
      std::vector<std::size_t> per_worker;
      for (std::uint32_t w = 0; w < 4; ++w) per_worker.push_back(rig.WorkerDraws(w));
      EXPECT_EQ(per_worker, (std::vector<std::size_t>{313, 313, 313, 61})) << c.stop_after;
      EXPECT_EQ(rig.recorder->Statistics().streamed_jobs, c.streamed) << c.stop_after;
      EXPECT_EQ(rig.flushes, std::vector<bool>{false});
      // Each capture call numbers its draws from 0.
      std::vector<std::int64_t> expected;
      // For a stop after 400 the list is 0 to 399 followed by 0 to 599.
      for (std::uint32_t i = 0; i < c.stop_after; ++i) expected.push_back(i);
      for (std::uint32_t i = 0; i < 1000 - c.stop_after; ++i) expected.push_back(i);
      std::vector<std::int64_t> recorded;
      // Joining the logs by worker index gives capture order as long as the chunks are contiguous.
      // A packet that is lost, doubled or put into the wrong recorder breaks the comparison.
      for (std::uint32_t w = 0; w < 4; ++w) {
        for (const auto& draw : rig.fakes[w + 1]->Named("DrawIndexedInstanced")) recorded.push_back(draw.args[2]);
      }
      EXPECT_EQ(recorded, expected) << "in submission order, stop after " << c.stop_after;
    }
    EXPECT_TRUE(stops.empty()) << "the recorder unregisters when it goes";
    SetNativeBridgeUserRegistry({});
  }
}

// A resource destroyed on another thread is forgotten while the producer
// captures and flushes (the device's destruction callback): every draw is
// still recorded exactly once, and the sanitizers see no race.
TEST(DrawPacketFlush, ForgettingOnAnotherThreadWhileTheProducerRecordsIsSafe) {
  PacketRig rig(2);
  FakePipeline pipeline;
  FakeBuffer bound;
  // Not bound by any draw here, so forgetting it must not change what is recorded.
  FakeBuffer destroyed;
  std::atomic<bool> done{false};
  std::atomic<int> forgotten{0};
  std::thread other([&] {
    while (!done) {
      rig.recorder->Forget(destroyed);
      ++forgotten;
    }
  });
  constexpr std::uint32_t kFrames = 100;
  // Above the worker minimum of 32, so a frame's flush can reach the workers while the other
  // thread is in Forget.
  constexpr std::uint32_t kDraws = 60;
  for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
    rig.recorder->SetVertexBuffer(0, bound, 16, 0);
    CaptureDraws(*rig.recorder, pipeline, kDraws, frame * kDraws);
    rig.recorder->Flush(false);
    rig.recorder->Reset();
  }
  // Has to be set before the join, or the loop in the other thread would not end.
  done = true;
  other.join();
  std::size_t draws = 0;
  // Logs are not cleared between frames, so the total is 100 * 60 = 6000. Counting the producer's
  // fake as well makes the sum independent of who recorded a draw.
  for (const auto& fake : rig.fakes) draws += fake->DrawCount();
  EXPECT_EQ(draws, std::size_t{kFrames} * kDraws);
  EXPECT_GT(forgotten.load(), 0);
}

TEST(DrawPacketFlush, ATimestampAmongStreamedPacketsGoesWithItsJob) {
  PacketRig rig(4);
  FakePipeline pipeline;
  FakeTimestamps timestamps(1);
  CaptureDraws(*rig.recorder, pipeline, 1000);
  rig.recorder->Flush(false);
  rig.recorder->Reset();
  rig.ClearLogs();

  CaptureDraws(*rig.recorder, pipeline, 100, 2000);
  rig.recorder->WriteTimestamp(timestamps, 0);
  // The timestamp sits after packet 100, inside the first job of 313 packets. That job belongs to
  // worker 0, whose log is fakes[1].
  CaptureDraws(*rig.recorder, pipeline, 900, 3000);
  rig.recorder->Flush(false);
  const std::vector<std::string> ops = rig.fakes[1]->Ops();
  std::size_t draws_before = 0;
  // Stops at the timestamp. If it were missing from this log, the loop would count the whole job,
  // 313 draws, and the check for 100 would fail.
  for (const std::string& op : ops) {
    if (op == "WriteTimestamp") break;
    draws_before += op == "DrawIndexedInstanced";
  }
  EXPECT_EQ(draws_before, 100u);
  EXPECT_EQ(rig.fakes[1]->Named("WriteTimestamp").size(), 1u);
  EXPECT_EQ(rig.recorder->Statistics().streamed_jobs, 3u);
}

TEST(DrawPacketFlush, AFailingWorkerFailsTheFlushAndEveryLaterDraw) {
  PacketRig rig(2);
  FakePipeline pipeline;
  FakeTimestamps timestamps(1);
  // This is the fake of worker 1. The flag is read on the worker's thread, so it is set before
  // packets are handed out; 40 packets are enough to go to the workers.
  rig.fakes[2]->fail_draws = true;
  CaptureDraws(*rig.recorder, pipeline, 40);
  try {
    // The exception starts on a worker thread but must come out here, on the producer, with its
    // text intact.
    rig.recorder->Flush(false);
    ADD_FAILURE() << "flush succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "fake device lost");
  }
  // A batch that failed is not submitted.
  EXPECT_TRUE(rig.flushes.empty());
  EXPECT_THROW(rig.recorder->Draw(3, 0), std::runtime_error);
  EXPECT_THROW(rig.recorder->Flush(false), std::runtime_error);
  EXPECT_THROW(rig.recorder->WriteTimestamp(timestamps, 0), std::runtime_error);
  // The failure sticks, so the three calls above throw again, yet it is reported through the
  // callback once and not once per throw.
  EXPECT_EQ(rig.failures_stored, 1);
}

TEST(DrawPacketReplay, SendsOnlyWhatDiffersFromThePreviousPacket) {
  PacketRig rig(1);
  FakePipeline pipeline;
  FakeBuffer first;
  FakeBuffer second;
  FakeBuffer indices;
  NativeParallelRecorder& recorder = *rig.recorder;
  recorder.SetPipeline(pipeline);
  recorder.SetTopology(NativeBackendTopology::TriangleList);
  recorder.SetIndexBuffer(indices, true, 0);
  recorder.SetVertexBuffer(0, first, 32, 0);
  recorder.SetConstants(NativeShaderStage::Vertex, 0, ConstantImage(64, 1));
  // The first packet has no predecessor, so its whole state goes out. The second differs in the
  // vertex buffer and the third in the constants, so one state call comes before each of those
  // draws.
  recorder.DrawIndexed(3, 0, 0);
  recorder.SetVertexBuffer(0, second, 32, 0);
  recorder.DrawIndexed(3, 0, 0);
  recorder.SetConstants(NativeShaderStage::Vertex, 0, ConstantImage(64, 2));
  recorder.DrawIndexed(3, 0, 0);
  recorder.Flush(false);
  // Replay follows its own order, not that of capture: the index buffer was set first but is sent
  // after the vertex buffer. Targets and scissor are sent although the test does not set them, and
  // SetConstants arrives as SetConstantBlock.
  const std::vector<std::string> expected = {"SetPipeline",          "SetTopology",          "SetRenderTargets",
                                             "SetScissor",           "SetVertexBuffer",      "SetIndexBuffer",
                                             "SetConstantBlock",     "DrawIndexedInstanced", "SetVertexBuffer",
                                             "DrawIndexedInstanced", "SetConstantBlock",     "DrawIndexedInstanced"};
  EXPECT_EQ(rig.fakes[0]->Ops(), expected);
}

TEST(DrawPacketReplay, ATargetIsNotSampledWhileBound) {
  PacketRig rig(1);
  FakePipeline pipeline;
  FakeTexture sampled;
  FakeTexture other;
  FakeTarget target(&sampled);
  NativeBackendRenderTarget* colors[] = {&target};
  NativeParallelRecorder& recorder = *rig.recorder;
  recorder.SetPipeline(pipeline);
  recorder.SetRenderTargets(colors, nullptr);
  recorder.SetTextures(NativeShaderStage::Pixel, 0, &sampled);
  recorder.SetTextures(NativeShaderStage::Pixel, 1, &other);
  recorder.Draw(3, 0);
  recorder.Flush(false);
  const auto textures = rig.fakes[0]->Named("SetTextures");
  ASSERT_EQ(textures.size(), 2u);
  // Slot 0 is sent as null and not skipped, so a texture bound there earlier cannot stay bound
  // while it is drawn into.
  EXPECT_EQ(textures[0].object, nullptr);
  EXPECT_EQ(textures[1].object, &other);
}

TEST(DrawPacketReplay, ForgettingATextureClearsItInThePushedStateToo) {
  PacketRig rig(1);
  FakePipeline pipeline;
  FakeTexture texture;
  NativeParallelRecorder& recorder = *rig.recorder;
  recorder.SetPipeline(pipeline);
  recorder.SetTextures(NativeShaderStage::Pixel, 0, &texture);
  // From here the texture is held twice, in the current state and in the saved one.
  recorder.PushState();
  recorder.Draw(3, 0);
  recorder.Forget(texture);  // flushes the first draw with the texture
  recorder.Draw(3, 0);
  recorder.PopState();
  recorder.Draw(3, 0);
  recorder.Flush(false);
  // Three draws need two binds: the texture for the first, null for the second, and none for the
  // third, whose null already matches.
  std::vector<const void*> bound;
  for (const auto& call : rig.fakes[0]->Named("SetTextures")) bound.push_back(call.object);
  // Had the pushed state kept the texture, the last draw would bind it again.
  EXPECT_EQ(bound, (std::vector<const void*>{&texture, nullptr}));
}

TEST(DrawPacketReplay, ForgettingAnObjectUnbindsItEverywhere) {
  struct Case {
    const char* what;
    std::function<void(NativeParallelRecorder&, FakeBuffer&, FakeTarget&)> forget;
    std::vector<std::string> second_draw;
  };
  // After a forget the next draw sends its state from the beginning, pipeline included. A
  // forgotten vertex buffer drops out of the list, while a forgotten target still gets its
  // SetRenderTargets call, with null.
  const Case cases[] = {
      {"vertex buffer",
       [](auto& r, auto& b, auto&) { r.Forget(b); },
       {"SetPipeline", "SetRenderTargets", "SetScissor", "Draw"}},
      {"render target",
       [](auto& r, auto&, auto& t) { r.Forget(t); },
       {"SetPipeline", "SetRenderTargets", "SetScissor", "SetVertexBuffer", "Draw"}},
  };
  for (const Case& c : cases) {
    PacketRig rig(1);
    FakePipeline pipeline;
    FakeBuffer vertices;
    FakeTarget target;
    NativeBackendRenderTarget* colors[] = {&target};
    NativeParallelRecorder& recorder = *rig.recorder;
    recorder.SetPipeline(pipeline);
    // The fake logs just the depth argument of SetRenderTargets, so the target is bound as depth
    // too; as a color alone it could not be identified below.
    recorder.SetRenderTargets(colors, &target);
    recorder.SetVertexBuffer(0, vertices, 16, 0);
    recorder.Draw(3, 0);
    c.forget(recorder, vertices, target);
    // The forget has already recorded the first draw. Had it stayed pending, it would show up as
    // an extra Draw after this point.
    rig.ClearLogs();
    recorder.Draw(3, 0);
    recorder.Flush(false);
    EXPECT_EQ(rig.fakes[0]->Ops(), c.second_draw) << c.what;
    const auto targets = rig.fakes[0]->Named("SetRenderTargets");
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].object, c.what == std::string("render target") ? nullptr : &target) << c.what;
  }
}

TEST(DrawPacketReplay, AnUpdatedBufferIsBoundAgain) {
  PacketRig rig(1);
  FakePipeline pipeline;
  FakeBuffer vertices;
  NativeParallelRecorder& recorder = *rig.recorder;
  recorder.SetPipeline(pipeline);
  recorder.SetVertexBuffer(0, vertices, 16, 0);
  recorder.Draw(3, 0);
  const std::uint8_t bytes[4] = {};
  recorder.UpdateBuffer(vertices, 0, bytes);
  recorder.Draw(3, 0);
  recorder.Flush(false);
  // The vertex buffer is bound again although the binding itself did not change, because the
  // update came between the draws. Pipeline, targets and scissor are not repeated.
  const std::vector<std::string> expected = {"SetPipeline", "SetRenderTargets", "SetScissor",      "SetVertexBuffer",
                                             "Draw",        "UpdateBuffer",     "SetVertexBuffer", "Draw"};
  EXPECT_EQ(rig.fakes[0]->Ops(), expected);
}

TEST(DrawPacketReplay, DrawsInsideAQueryAreRecordedAtOnce) {
  PacketRig rig(2);
  FakePipeline pipeline;
  FakeQuery query;
  NativeParallelRecorder& recorder = *rig.recorder;
  recorder.SetPipeline(pipeline);
  recorder.BeginQuery(query);
  // In Direct3D 12 a query begins and ends in the same command list, so draws inside it cannot be
  // spread over the workers' lists.
  recorder.Draw(3, 0);
  recorder.Draw(6, 0);
  EXPECT_EQ(rig.fakes[0]->DrawCount(), 2u);
  recorder.EndQuery(query);
  recorder.Draw(9, 0);
  // After EndQuery draws are held back again: the count stays at 2 until the flush adds the third.
  EXPECT_EQ(rig.fakes[0]->DrawCount(), 2u);
  recorder.Flush(false);
  const std::vector<std::string> expected = {"BeginQuery", "SetPipeline", "SetRenderTargets", "SetScissor",
                                             "Draw",       "Draw",        "EndQuery",         "Draw"};
  EXPECT_EQ(rig.fakes[0]->Ops(), expected);
}

TEST(DrawPacketReplay, ReopeningFlushesInsideAFrameOnlySubmitWhenParallel) {
  struct Case {
    std::uint32_t packets;
    std::vector<bool> flushes;
  };
  // ClearColor first forces the pending packets out. Three stay on the producer's recorder, where
  // the clear can simply follow them. Forty go to the workers, so their batch is submitted with
  // reopen true before the clear is recorded. The closing Flush adds the false.
  for (const Case& c : {Case{3, {false}}, Case{40, {true, false}}}) {
    PacketRig rig(2);
    FakePipeline pipeline;
    FakeTarget target;
    CaptureDraws(*rig.recorder, pipeline, c.packets);
    rig.recorder->ClearColor(target, {0, 0, 0, 1});
    rig.recorder->Flush(false);
    EXPECT_EQ(rig.flushes, c.flushes) << c.packets;
    EXPECT_EQ(rig.fakes[0]->Ops().back(), "ClearColor");
  }
}

}  // namespace
}  // namespace qel::native
