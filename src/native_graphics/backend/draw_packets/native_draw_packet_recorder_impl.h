/*
 * Holds the data that passes from capture to replay. Draws are captured as packets in pending,
 * each with its own bindings and a pointer to a shared state snapshot. A flush either replays them
 * on recorder 0 or lends ranges of them to worker jobs through the gate, then waits until
 * outstanding is zero. Packets refer to pooled blocks, byte vectors and states by pointer, so
 * those must outlive the replay.
 */
#pragma once

// Internals of NativeParallelRecorder shared by its capture, replay and
// worker files. Not part of the recorder's interface.

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "native_graphics/backend/draw_packets/native_draw_packet_recorder.h"
#include "native_graphics/backend/draw_packets/native_draw_packet_recorder_gate.h"
#include "native_graphics/backend/native_bridge_user.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

inline constexpr std::uint32_t kPacketStages = 3;
inline constexpr std::uint32_t kPacketConstantSlots = 14;
inline constexpr std::uint32_t kPacketStreams = 16;
inline constexpr std::uint32_t kPacketTextureSlots = 16;
inline constexpr std::uint32_t kInstanceBlockBytes = 64;
// The last of the 16 vertex streams, numbered 0 to 15, is the one instance data takes over.
inline constexpr std::uint32_t kInstanceStream = 15;
// A packet with this many instances carries 256 * 64 = 16384 bytes of instance data.
inline constexpr std::uint32_t kMaxFoldedInstances = 256;
inline constexpr std::uint64_t kMaxAppendBytes = 1048576;
inline constexpr std::uint32_t kMissStreakLimit = 64;
inline constexpr std::uint32_t kBypassedLookups = 15;

// One vertex stream, fed either from a device buffer or from transient bytes held in a vector;
// with neither it counts as empty.
struct NativeDrawStream {
  NativeBackendBuffer* buffer = nullptr;
  std::uint32_t stride = 0;
  std::uint32_t offset = 0;
  std::vector<std::uint8_t>* transient = nullptr;
  // Compares the transient pointer, not the bytes, so two vectors with equal contents still count
  // as different streams.
  bool operator==(const NativeDrawStream&) const = default;
  bool Empty() const { return buffer == nullptr && transient == nullptr; }
};

struct NativeDrawIndexBinding {
  NativeBackendBuffer* buffer = nullptr;
  bool indices32 = false;
  std::uint32_t offset = 0;
  bool operator==(const NativeDrawIndexBinding&) const = default;
};

using NativeConstantBindings = std::array<std::array<NativeConstantBlock*, kPacketConstantSlots>, kPacketStages>;

// What every packet copies whole.
struct NativeDrawBindings {
  std::array<NativeDrawStream, kPacketStreams> streams{};
  NativeDrawIndexBinding index;
  // Copying the bindings copies these 3 * 14 pointers and not the constant bytes, so packets share
  // blocks. A block that a waiting packet refers to must not be changed.
  NativeConstantBindings constants{};
};

// Packets point to snapshots of this instead of carrying it, so a run of draws without a state
// change can share one copy.
struct NativeRecordedState {
  NativeBackendPipeline* pipeline = nullptr;
  bool instancing_allowed = false;
  std::uint32_t topology = 0;
  // Tells a topology that was never set from one set to 0; the blend factor and viewport have
  // flags for the same reason.
  bool topology_set = false;
  std::array<float, 4> blend_factor{};
  bool blend_factor_set = false;
  std::array<std::array<NativeBackendTexture*, kPacketTextureSlots>, kPacketStages> textures{};
  std::array<std::array<NativeBackendSampler*, kPacketTextureSlots>, kPacketStages> samplers{};
  std::array<std::uint32_t, kPacketStages> texture_counts{};
  std::array<std::uint32_t, kPacketStages> sampler_counts{};
  std::array<NativeBackendRenderTarget*, kNativeMaxRenderTargets> render_targets{};
  std::uint32_t render_target_count = 0;
  NativeBackendRenderTarget* depth_target = nullptr;
  NativeBackendViewport viewport;
  bool viewport_set = false;
};

// Carried by every packet rather than its state snapshot: a scissor that
// changes from draw to draw would otherwise copy the whole state each time.
struct NativeDrawScissor {
  NativeBackendScissor rect;
  bool enabled = false;
  // The rectangle counts even when the scissor is off, so two disabled scissors with different
  // rectangles are unequal.
  bool operator==(const NativeDrawScissor& other) const {
    return enabled == other.enabled && rect.left == other.rect.left && rect.top == other.rect.top &&
           rect.right == other.rect.right && rect.bottom == other.rect.bottom;
  }
};

// The arguments of one draw call.
struct NativeDrawCall {
  bool indexed = false;
  std::uint32_t count = 0;
  std::uint32_t instances = 1;
  std::uint32_t start = 0;
  std::uint32_t first_instance = 0;
  std::int32_t base_vertex = 0;
};

// A draw call with everything it reads.
struct NativeDrawPacket : NativeDrawCall {
  NativeDrawBindings bindings;
  // Borrowed: the snapshot must stay unchanged until the packet, and any packet replayed against
  // it, has been recorded.
  const NativeRecordedState* state = nullptr;
  NativeDrawScissor scissor;
  // 64 bytes per instance, fed as vertex stream 15.
  std::vector<std::uint8_t>* instance_data = nullptr;
};

// The world-matrix window of a vertex constant block, held back so that
// consecutive draws can still fold into one instanced draw.
struct NativePendingPatch {
  bool pending = false;
  std::uint32_t slot = 0;
  std::uint32_t offset = 0;
  std::array<std::uint8_t, kInstanceBlockBytes> bytes{};
};

// Holds its own copies of bindings and state, so an edit to the live ones does not reach it. The
// snapshot pointer belongs to the copied state and must be dropped whenever that copy is edited,
// as Forget does.
struct NativeSavedCaptureState {
  NativeDrawBindings bindings;
  NativeRecordedState state;
  NativeDrawScissor scissor;
  const NativeRecordedState* snapshot = nullptr;
  NativePendingPatch patch;
};

// Objects reused from frame to frame; addresses stay stable while a frame
// hands them to workers.
template <typename T>
struct NativeFramePool {
  // Each item is allocated separately, so growing the vector moves the pointers and not the
  // objects.
  std::vector<std::unique_ptr<T>> items;
  std::size_t used = 0;

  // After a rewind this returns an old item with its former contents, which the caller has to
  // overwrite. With 3 items and used at 2 it returns the third; the next call allocates a fourth.
  T& Next() {
    if (used == items.size()) items.push_back(std::make_unique<T>());
    return *items[used++];
  }
  // Frees nothing, but the next calls hand the same objects out again, so no packet still in use
  // may refer to them.
  void Rewind() { used = 0; }
};

struct NativeInternEntry {
  std::uint64_t hash = 0;
  NativeConstantBlock* block = nullptr;
  // A fresh entry has 0 here while intern_generation starts at 1, so an untouched slot does not
  // pass for a current one.
  std::uint32_t generation = 0;
};

// A timestamp write or resolve that falls between draws. packet_index names the packet it
// precedes, counted from the start of pending in the recorder's list and from the start of the
// range in a job's list. count matters only for a resolve.
struct NativeTimestampEvent {
  std::uint64_t packet_index = 0;
  NativeBackendTimestamps* timestamps = nullptr;
  std::uint32_t index = 0;
  std::uint32_t count = 0;
  bool resolve = false;
};

// The work for one worker. packets is a view of count packets that the job need not own:
// FlushParallel points it into pending.
struct NativeParallelJob {
  std::vector<NativeDrawPacket> own_packets;
  const NativeDrawPacket* packets = nullptr;
  std::uint64_t count = 0;
  std::vector<NativeTimestampEvent> events;
  // Carries a failure over to the producer, which rethrows it after the wait; an exception that
  // left the thread function would end the process.
  std::exception_ptr exception;
  std::uint64_t elapsed_ns = 0;
  bool ready = false;
};

struct NativeParallelCounters {
  std::uint64_t draws = 0;
  std::uint64_t batches = 0;
  std::uint64_t worker_mask = 0;
  // Summed over all jobs, so with several workers it can exceed the elapsed time.
  std::uint64_t recording_cpu_ns = 0;
  // Runs from the start of FlushParallel, so it includes splitting the packets and any job the
  // producer records itself.
  std::uint64_t wait_ns = 0;
  std::uint64_t serial_draws = 0;
  std::uint64_t serial_flushes = 0;
  std::uint64_t instancing_groups = 0;
  std::uint64_t folded_draws = 0;
  std::uint64_t constants_reused = 0;
  std::uint64_t constant_snapshot_bytes = 0;
  std::uint64_t constant_images_interned = 0;
  std::uint64_t constant_interned_bytes = 0;
  std::uint64_t streamed_jobs = 0;
  std::uint64_t appended_draws = 0;
};

std::uint64_t NativeMonotonicNs();

// Sends the packet to a device recorder, only what differs from the base.
void ReplayDrawPacket(NativeBackendRecorder& recorder, const NativeDrawPacket& packet, const NativeDrawPacket* base);

struct NativeParallelRecorder::Impl {
  explicit Impl(NativeParallelRecorderConfig config);
  ~Impl();

  // Capture (state and draws).
  void SetPipeline(NativeBackendPipeline& pipeline);
  void SetConstantPatching(bool instancing, bool capture);
  void SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride, std::uint32_t offset);
  void SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride);
  void SetTransientVerticesVector(std::uint32_t slot, std::vector<std::uint8_t>& bytes, std::uint32_t stride);
  void SetTopology(std::uint32_t topology);
  void SetBlendFactor(const std::array<float, 4>& factor);
  void SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes);
  void SetTextures(NativeShaderStage stage, std::uint32_t slot, NativeBackendTexture* texture);
  void SetSamplers(NativeShaderStage stage, std::uint32_t slot, NativeBackendSampler* sampler);
  void SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors, NativeBackendRenderTarget* depth);
  void SetViewport(const NativeBackendViewport& viewport);
  void SetScissor(const NativeBackendScissor& scissor, bool enabled);
  void CaptureDraw(const NativeDrawCall& draw, bool try_append, bool try_fold);
  void PushState();
  void PopState();

  void CheckDrawArguments() const;
  void CheckConstantSlot(NativeShaderStage stage, std::uint32_t slot) const;
  // Only lets go of the pointer. Packets that already hold the old snapshot keep using it.
  void Dirty() { snapshot = nullptr; }
  void MakeSnapshot();
  void MaterializePatch();
  bool TryAppend(const NativeDrawCall& draw);
  bool TryFold(const NativeDrawCall& draw);
  bool EventAtEnd() const;
  void StoreConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes);
  bool LookUpConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes);
  std::size_t ProbeIntern(std::uint64_t hash) const;
  void GrowInternTable();
  void ClearCapture();
  void FillPacket(NativeDrawPacket& packet, const NativeDrawCall& draw) const;

  // Flush, replay and pass-through.
  void Reset();
  void Flush(bool reopen);
  void FlushUnstored(bool reopen);
  void FlushParallel(bool reopen);
  void FlushSerial(bool reopen);
  void RecordEvents(NativeBackendRecorder& recorder, const std::vector<NativeTimestampEvent>& events,
                    std::uint64_t packet_index, std::size_t& next) const;
  void ReplayNow(const NativeDrawPacket& packet);
  void RememberReplayed(const NativeDrawPacket& packet);
  void FlushForPassThrough();
  // Flushes, forgets what recorder 0 last replayed and returns recorder 0.
  NativeBackendRecorder& PassThrough();
  void RethrowStored() const;
  void Store(std::exception_ptr failure);
  void Forget(const void* object);
  void WriteTimestamp(NativeBackendTimestamps& timestamps, std::uint32_t index);
  void ResolveTimestamps(NativeBackendTimestamps& timestamps, std::uint32_t first, std::uint32_t count);
  NativeBackendStatistics Statistics() const;

  // Workers.
  void StartWorkers();
  void StopWorkers();
  void WorkerMain(std::uint32_t worker);
  void RunJob(std::uint32_t worker);
  void ComputeThreshold();
  void MaybeDispatchEarly();
  void DispatchEarly();
  void MarkReady(std::uint32_t job);
  // Marks a job ready for its worker (true: wake it), or records it on the
  // producer once the workers have stopped (false).
  bool HandOut(std::uint32_t job);
  // Recorder 0 is used for serial replay and pass-through; the others count as workers. recorders
  // must not be empty, or the subtraction wraps.
  std::uint32_t WorkerCount() const { return static_cast<std::uint32_t>(recorders.size() - 1); }
  // With 5 recorders the workers wait on conditions 0 to 3 and the producer on 4, so the gate
  // needs WorkerCount() + 1 conditions.
  std::size_t ProducerCondition() const { return WorkerCount(); }

  // Configuration.
  std::vector<NativeBackendRecorder*> recorders;
  // Receives the reopen flag. An empty or serial flush that reopens does not call it, as recorder
  // 0 simply carries on.
  std::function<void(bool)> flush_callback;
  std::uint32_t worker_minimum = 32;
  NativeDrawPacketLimits limits;
  // Optional; Store checks it for being empty before the call.
  std::function<void(std::exception_ptr)> failure_stored;

  // Capture state.
  NativeDrawBindings bindings;
  NativeRecordedState state;
  NativeDrawScissor scissor;
  // Null when the state has changed since the last snapshot or none was made yet.
  const NativeRecordedState* snapshot = nullptr;
  NativePendingPatch patch;
  bool patch_capture_allowed = true;
  bool transient_append_allowed = false;
  NativeFramePool<NativeConstantBlock> block_pool;
  NativeFramePool<std::vector<std::uint8_t>> byte_pool;
  NativeFramePool<NativeRecordedState> state_pool;
  std::vector<NativeInternEntry> intern_entries = std::vector<NativeInternEntry>(1024);
  std::uint32_t intern_generation = 1;
  std::size_t intern_occupied = 0;
  std::array<std::array<std::uint32_t, kPacketConstantSlots>, kPacketStages> miss_streaks{};
  std::array<std::array<std::uint32_t, kPacketConstantSlots>, kPacketStages> bypass_counts{};
  std::vector<NativeDrawPacket> pending;
  std::vector<NativeSavedCaptureState> state_stack;
  std::vector<NativeBackendQuery*> open_queries;
  // Kept in ascending packet_index order, which holds because each event is appended with the
  // current pending count.
  std::vector<NativeTimestampEvent> events;
  std::vector<std::uint8_t>* merge_vector = nullptr;

  // Flush cycle and workers.
  // Conditions 0..N-1 wake worker w, condition N the producer.
  std::unique_ptr<NativeWorkerGate> gate;
  // Read with the gate locked; FlushParallel sleeps until it is zero.
  std::uint64_t outstanding = 0;
  bool stop = false;
  // A job, its worker and the condition that wakes the worker share one index.
  std::vector<NativeParallelJob> jobs;
  // Declared after gate and jobs, so on destruction the threads are joined before those two go
  // away.
  std::vector<std::jthread> threads;
  // The bridge's shutdown stops the workers through this.
  NativeBridgeUser bridge_user;
  // Jobs already given out in the current segment, while handed_out counts their packets. A
  // parallel flush starts at jobs[dispatched] and sets both back to 0.
  std::uint64_t dispatched = 0;
  std::uint64_t handed_out = 0;
  std::uint64_t threshold = 0;
  // Counts the flushes since Reset that had packets. Flushes of 40 and 500 packets leave
  // segments_now as 40, 500 and this at 2.
  std::uint64_t segment_index = 0;
  std::vector<std::uint64_t> segments_now;
  std::vector<std::uint64_t> segments_before;
  bool parallel_used = false;
  // Only its bindings, state and scissor are filled in, as the base for the next replay; the draw
  // arguments are not kept.
  NativeDrawPacket last_replayed;
  bool last_replayed_valid = false;
  std::atomic<std::int32_t> active_workers{0};
  // Atomic, so Statistics can load it without taking the gate.
  std::atomic<std::uint32_t> max_concurrent{0};
  // Reset leaves it set.
  std::exception_ptr stored;
  NativeParallelCounters counters;
};

}  // namespace qel::native
