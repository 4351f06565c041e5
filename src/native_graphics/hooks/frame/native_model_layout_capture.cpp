/*
 * Turns a guest model instance into an immutable layout of its meshes and draws, and keeps one
 * capture per instance in the render record. A read first looks for a capture whose resource words
 * and pose still match; otherwise it decodes the guest structures under the buffer mutex. With a
 * tracked registry, the decode and registration happen between the begin and end of a registry
 * capture, so frees in that time can refuse the result. Decoding reports bad data by exception;
 * the capture function turns that into a remembered failure.
 */
#include "native_graphics/hooks/frame/native_model_layout_capture.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <exception>
#include <optional>
#include <stdexcept>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/frame/guest_model_pose_readers.h"
#include "native_graphics/hooks/frame/guest_render_reads.h"
#include "native_graphics/world/native_tracked_model_registry.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kMeshSize = 52;
constexpr std::uint32_t kBatchSize = 148;
constexpr std::uint32_t kPassSize = 112;
constexpr std::uint32_t kMaxMeshes = 4096;
// One byte short of 1,025 records of 148 bytes. Together with the divisibility check this allows
// at most 1,024 batches in a mesh.
constexpr std::uint32_t kMaxBatchExtent = 151699;
constexpr std::uint32_t kMaxPasses = 64;
constexpr std::uint32_t kMaxStride = 2048;
constexpr std::uint32_t kIndexCountLimit = 0x1FFFFFF;

[[noreturn]] void Fail(const char* message) { throw std::runtime_error(message); }

bool Wraps(std::uint32_t base, std::uint64_t offset) { return std::uint64_t{base} + offset > 0xFFFFFFFFu; }

std::uint8_t ReadU8(const GuestReader& reader, std::uint32_t address) { return *reader.Bytes(address, 1); }

// The record of a batch's buffer object, copied: the layout keeps it as it
// was at capture.
std::shared_ptr<const NativeTrackedModelBuffer> TrackedBuffer(const NativeWriteSubscriptions* buffers,
                                                              std::uint32_t object, NativeModelBufferKind kind) {
  // Null when there are no subscriptions, the object is unknown, or its record is of the other
  // buffer kind. The copy is made while the caller still holds the buffer mutex, where one is
  // supplied.
  if (buffers == nullptr) return nullptr;
  const NativeTrackedModelBuffer* found = buffers->Find(object);
  if (found == nullptr || found->kind != kind) return nullptr;
  return std::make_shared<const NativeTrackedModelBuffer>(*found);
}

// Reads one 148-byte batch record at `b`: its material's passes, vertex stride, declaration, index
// count and the two embedded buffer objects. Any value out of range throws, which fails the whole
// layout and not just this draw.
NativeModelBatchLayout ReadDraw(const GuestReader& reader, const NativeWriteSubscriptions* buffers, std::uint32_t b) {
  // Covers the whole record once, so the additions to `b` below, up to +140, need no checks of
  // their own.
  if (Wraps(b, kBatchSize)) Fail("native model address overflow");
  NativeModelBatchLayout batch;
  batch.batch = b;
  const std::uint32_t material = ReadGuestU32(reader, b);
  batch.sortWord = material;
  if (material == 0 || material % 4 != 0) Fail("native model batch has no material");
  // Keeps material + 24, the furthest field read here, from wrapping.
  if (material >= 0xFFFFFFE8u) Fail("native model address overflow");
  const std::uint32_t pass_count = ReadGuestU32(reader, material + 24);
  if (pass_count > kMaxPasses) Fail("native model material pass count out of range");
  const std::uint32_t pass_records = ReadGuestU32(reader, material + 16);
  if (pass_count != 0) {
    if (pass_records == 0 || pass_records % 4 != 0) Fail("native model material has no pass records");
    // Requests the whole pass array before any slot is added. Only the record addresses are kept;
    // their contents are not decoded here.
    reader.Bytes(pass_records, std::uint64_t{pass_count} * kPassSize);
    for (std::uint32_t j = 0; j < pass_count; ++j) batch.slots.push_back(pass_records + kPassSize * j);
  }
  batch.stride = ReadGuestU32(reader, b + 60);
  if (batch.stride % 4 != 0 || batch.stride == 0 || batch.stride > kMaxStride) {
    Fail("invalid native model batch stride");
  }
  const std::uint32_t container = ReadGuestU32(reader, b + 72);
  const std::uint32_t node = ReadGuestU32(reader, b + 76);
  if (container == 0 || node == 0) Fail("native model batch declaration iterator is at its end");
  if (container >= 0xFFFFFFFCu) Fail("native model address overflow");
  // The word at container + 4 is the end position. A node equal to it has no element behind it, so
  // +28 must not be read as a declaration.
  if (node == ReadGuestU32(reader, container + 4)) Fail("native model batch declaration iterator is at its end");
  if (node >= 0xFFFFFFE4u) Fail("native model address overflow");
  batch.declaration = ReadGuestU32(reader, node + 28);
  if (batch.declaration == 0) Fail("native model batch has no declaration");
  batch.index_count = ReadGuestU32(reader, b + 140);
  if (batch.index_count >= kIndexCountLimit) Fail("native model batch index count out of range");
  // Rounds down to whole triangles: 100 indices give 99.
  batch.triangle_index_count = batch.index_count / 3 * 3;
  batch.vertex_buffer_object = b + 4;
  batch.vertex_buffer = TrackedBuffer(buffers, batch.vertex_buffer_object, NativeModelBufferKind::kVertex);
  batch.index_buffer_object = b + 84;
  batch.index_buffer = TrackedBuffer(buffers, batch.index_buffer_object, NativeModelBufferKind::kIndex);
  if (batch.vertex_buffer) {
    batch.vertex_generation = batch.vertex_buffer->generation;
    batch.vertex_revision = batch.vertex_buffer->revision;
  }
  if (batch.index_buffer) batch.index_generation = batch.index_buffer->generation;
  return batch;
}

// 1 until the first reset: a capture's epoch 0 was never registered.
std::uint64_t TrackedEpoch(const NativeTrackedModelRegistry& tracked) {
  return tracked.resets.load(std::memory_order_acquire) + 1;
}

// Registers the layout with its pose vector as the extra address it
// depends on and makes its first pose due; null when refused.
NativeModelLayoutPtr Register(NativeTrackedModelRegistry& tracked, NativeModelCapture& capture,
                              NativeModelLayout layout, const std::uint64_t* start) {
  // Read before registering. If a reset comes in between, the capture keeps the older epoch and
  // its next use registers it again, where the opposite order could mark a dropped layout as
  // current.
  const std::uint64_t epoch = TrackedEpoch(tracked);
  const std::uint32_t extra = layout.pose_vector;
  std::pair<std::uint64_t, NativeModelLayoutPtr> registered;
  try {
    registered = RegisterNativeModelLayout(tracked, std::move(layout), extra,
                                           start ? std::optional<std::uint64_t>(*start) : std::nullopt);
  } catch (const std::exception&) {
    // An exception and a refusal look the same to the caller: a null layout, with the capture's
    // epoch unchanged.
    return nullptr;
  }
  if (!registered.second) return nullptr;
  MarkNativeModelPosePending(tracked, registered.second->instance, registered.first);
  static std::atomic<std::uint64_t> registrations{0};
  const std::uint64_t n = registrations.fetch_add(1, std::memory_order_relaxed) + 1;
  // Logs the first 16 registrations and then only counts that are powers of two, such as 32, 64
  // and 128.
  if (n <= 16 || std::has_single_bit(n)) {
    if (spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) {
      const NativeModelLayout& layout = *registered.second;
      core->info(
          "Native tracked model layout: instance=0x{:08X} resource=0x{:08X} owner=0x{:08X} serial={} "
          "bones={} skinned={} instanced={} layouts={} registrations={}",
          layout.instance, layout.resource, layout.owner, registered.first, layout.boneCount, layout.skinned,
          layout.instanced, tracked.layoutCount.load(std::memory_order_relaxed), n);
    }
  }
  capture.tracked_epoch = epoch;
  return std::move(registered.second);
}

// Ends the capture begun for the decode, however the capture returns.
struct CaptureEnd {
  // The guard lives until CaptureNativeModelLayout returns, so the registry capture stays open
  // over both the decode and the registration that checks it. With no registry it does nothing.
  NativeTrackedModelRegistry* tracked;
  std::optional<std::uint64_t> start;
  ~CaptureEnd() {
    if (tracked != nullptr && start) EndNativeModelCapture(*tracked, *start);
  }
};

}  // namespace

// Builds the layout from the instance down to its draws. Throws on the first inconsistency, so a
// caller gets a complete layout or none. The caller must hold the mutex that guards `buffers`, if
// there is one.
NativeModelLayout DecodeNativeModelLayout(const GuestReader& reader, const NativeWriteSubscriptions* buffers,
                                          std::uint32_t instance, std::uint32_t pose_vector, std::uint32_t pose_count,
                                          std::uint32_t owner) {
  if (instance == 0 || instance % 4 != 0) Fail("invalid native model instance");
  NativeModelLayout decoded;
  NativeModelLayout* const layout = &decoded;
  layout->instance = instance;
  layout->owner = owner;
  layout->classWord = ReadGuestU32(reader, instance);
  if (instance >= 0xFFFFFFFCu) Fail("native model address overflow");
  layout->resource = ReadGuestU32(reader, instance + 4);
  // The instance starts with a container and node pair, checked like the declaration iterator in
  // ReadDraw: a node equal to the word at container + 4 is the end and names no resource.
  const std::uint32_t container = layout->classWord;
  const std::uint32_t model_node = layout->resource;
  if (model_node % 4 != 0 || container == 0 || model_node == 0) {
    Fail("native model instance names no model resource");
  }
  if (container >= 0xFFFFFFFCu) Fail("native model address overflow");
  if (model_node == ReadGuestU32(reader, container + 4)) Fail("native model instance names no model resource");

  layout->pose_vector = pose_vector;
  // No pose vector means an instanced model. Its skinned byte is not read and its bone count is 0
  // whatever count was passed.
  layout->instanced = pose_vector == 0 ? 1 : 0;
  if (layout->instanced == 0) {
    if (instance >= 0xFFFFFFF4u) Fail("native model address overflow");
    layout->skinned = ReadU8(reader, instance + 12) != 0;
  }
  if (pose_count > kNativeMaxPoseCount) Fail("native model pose count out of range");
  layout->boneCount = layout->instanced != 0 ? 0 : pose_count;
  if (layout->skinned && layout->boneCount == 0) Fail("native skinned model has an empty pose");

  if (Wraps(model_node, 52)) Fail("native model address overflow");
  const std::uint32_t table = ReadGuestU32(reader, model_node + 44);
  const std::uint32_t count = ReadGuestU32(reader, model_node + 52);
  if (count > kMaxMeshes) Fail("invalid native model mesh table");
  // A model without meshes is valid, and its table pointer is then not examined.
  if (count != 0) {
    if (table == 0 || table % 4 != 0) Fail("invalid native model mesh table");
    reader.Bytes(table, std::uint64_t{count} * kMeshSize);
  }
  layout->batches.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t address = table + kMeshSize * i;
    // Added before the checks that may skip the draws, so batches[i] stays the mesh at table index
    // i.
    NativeModelBatch& mesh = layout->batches.emplace_back();
    mesh.mesh = address;
    mesh.word0 = ReadGuestU32(reader, address);
    mesh.bone = ReadGuestU32(reader, address + 44);
    mesh.flags = ReadU8(reader, address + 48);
    const bool flagged = mesh.flags != 0;
    const bool instanced = layout->instanced != 0;
    // In an instanced model the unflagged meshes are bone-bound. Otherwise all are, except the
    // flagged meshes of a skinned model.
    mesh.boneBound = (instanced ? !flagged : !(layout->skinned && flagged)) ? 1 : 0;
    if (instanced && flagged) continue;
    // With 20 bones, index 20 is refused. Instanced models are left out because their bone count
    // is 0 and every index would fail.
    if (!instanced && mesh.boneBound != 0 && mesh.bone >= layout->boneCount) {
      Fail("native model mesh bone outside its pose");
    }
    const std::uint32_t begin = ReadGuestU32(reader, address + 4);
    const std::uint32_t end = ReadGuestU32(reader, address + 8);
    // Both ends zero is an empty mesh. An end without a beginning is refused.
    if (begin == 0) {
      if (end == 0) continue;
      Fail("native model mesh batches have an end without storage");
    }
    // The order is tested before the unsigned subtraction. The exact multiple matters because the
    // loop below stops only when b equals end: 296 bytes give two draws, while 300 would step past
    // it.
    if (begin % 4 != 0 || end < begin || end - begin > kMaxBatchExtent || (end - begin) % kBatchSize != 0) {
      Fail("invalid native model mesh batch extent");
    }
    for (std::uint32_t b = begin; b != end; b += kBatchSize) mesh.draws.push_back(ReadDraw(reader, buffers, b));
  }
  return decoded;
}

NativeModelLayoutPtr ReadNativeModelLayout(const GuestReader& reader, const NativeWriteSubscriptions* buffers,
                                           std::uint32_t instance, std::uint32_t pose_vector, std::uint32_t pose_count,
                                           std::uint32_t owner) {
  return std::make_shared<const NativeModelLayout>(
      DecodeNativeModelLayout(reader, buffers, instance, pose_vector, pose_count, owner));
}

// Fills result.layout from a matching capture or a new decode. `ok` is only ever cleared here,
// when the layout should be tried again later; a decode that fails leaves it alone and is
// remembered in the capture.
void CaptureNativeModelLayout(NativeRenderRegistry& registry, NativeRenderModelRef& result, GuestPageCache& cache,
                              NativeRenderRecord& record, std::uint32_t object, std::uint32_t instance,
                              std::uint32_t pose_vector, const GuestReader& reader,
                              const NativeModelBufferSource& buffers, bool& ok, std::uint64_t supplied_pose_count) {
  NativeTrackedModelRegistry* const tracked = registry.tracked_models;
  result.instance = instance;
  // Cleared first, so each early return below leaves the result without an old layout.
  result.layout.reset();
  const std::uint32_t container = CachedU32(cache, instance);
  const std::uint32_t model_node = CachedU32(cache, GuestAddressAt(instance, 4));
  std::uint32_t pose_count = 0;
  // The flag tells a supplied count, even 0, from none. The low 32 bits are then the count;
  // without the flag it comes from the high half of the pose extent.
  if ((supplied_pose_count & kNativeSuppliedPoseCount) != 0) {
    pose_count = static_cast<std::uint32_t>(supplied_pose_count);
  } else if (pose_vector != 0) {
    pose_count = static_cast<std::uint32_t>(ReadGuestModelPoseExtent(cache, pose_vector) >> 32);
  }

  auto& captures = record.model_captures;
  auto capture = std::find_if(captures.begin(), captures.end(),
                              [&](const NativeModelCapture& c) { return c.instance == instance; });
  if (capture != captures.end()) {
    // A remembered failure also matches, whatever the pose count, so bad data is not decoded on
    // every read. It is tried again when the container, node or pose vector changes. A capture
    // with neither layout nor failure never matches.
    if (capture->container == container && capture->model_node == model_node && capture->pose_vector == pose_vector &&
        (capture->failed || (capture->layout && capture->layout->boneCount == pose_count))) {
      capture->last_use = record.read_count;
      result.layout = capture->layout;
      if (tracked != nullptr && capture->layout && capture->tracked_epoch != TrackedEpoch(*tracked)) {
        // Registered before the registry's last reset, or never.
        result.layout = capture->layout = Register(*tracked, *capture, NativeModelLayout(*capture->layout), nullptr);
        if (!capture->layout) ok = false;
      }
      return;
    }
  } else {
    // Old captures are pruned only when a new instance arrives. One last used at read 10 goes once
    // read_count exceeds 10 plus kNativeCaptureKeepReads.
    const auto kept = std::remove_if(captures.begin(), captures.end(), [&](const NativeModelCapture& c) {
      return c.last_use + kNativeCaptureKeepReads < record.read_count;
    });
    registry.stats[NativeRenderStat::kCapturesPruned] += static_cast<std::uint64_t>(captures.end() - kept);
    captures.erase(kept, captures.end());
    captures.push_back(NativeModelCapture{instance});
    // Taken anew because the erase and push_back above invalidate the earlier iterator.
    capture = captures.end() - 1;
  }
  capture->last_use = record.read_count;
  // The key is stored before decoding, so a failure is remembered against exactly the values that
  // caused it.
  capture->container = container;
  capture->model_node = model_node;
  capture->pose_vector = pose_vector;
  capture->layout.reset();
  capture->failed = false;

  // Not marked as failed: the model may not be filled in yet, so the next read checks again.
  if (container == 0 || model_node == 0 || (pose_vector != 0 && pose_count == 0)) {
    ok = false;
    return;
  }

  std::optional<std::uint64_t> start;
  // Must come before the decode's first guest read, so that the registry can compare later frees
  // with this start.
  if (tracked != nullptr) start = BeginNativeModelCapture(*tracked);
  const CaptureEnd end{tracked, start};
  std::optional<NativeModelLayout> decoded;
  {
    std::unique_lock<std::mutex> lock;
    if (buffers.mutex != nullptr) {
      // The timed helper takes the mutex, and adopt_lock only hands over its release. The lock
      // covers the decode, which copies buffer records, and is gone before the layout is
      // registered.
      LockBridgeMutexTimed(*buffers.mutex);
      lock = std::unique_lock<std::mutex>(*buffers.mutex, std::adopt_lock);
    }
    try {
      decoded = DecodeNativeModelLayout(reader, buffers.buffers, instance, pose_vector, pose_count, object);
    } catch (const std::exception&) {
      decoded.reset();
    }
  }
  if (!decoded) {
    capture->failed = true;
    ++registry.stats[NativeRenderStat::kLayoutFailures];
    // Tells the registry about the failed decode while the capture is still open; the guard ends
    // it on return.
    if (tracked != nullptr) RejectNativeModelCapture(*tracked, instance, model_node, object);
    return;
  }
  NativeModelLayoutPtr layout;
  if (tracked != nullptr) {
    // `start` has a value here, because it is set whenever `tracked` is not null.
    layout = Register(*tracked, *capture, std::move(*decoded), &*start);
    if (!layout) {
      // The guest freed what the decode read: read it again next time.
      ok = false;
      return;
    }
  } else {
    layout = std::make_shared<const NativeModelLayout>(std::move(*decoded));
  }
  // The capture and the result share one immutable layout, so later hits return it without
  // copying.
  capture->layout = layout;
  ++registry.stats[NativeRenderStat::kLayouts];
  result.layout = std::move(layout);
}

}  // namespace qel::native
