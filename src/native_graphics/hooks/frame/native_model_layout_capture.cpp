#include "native_graphics/hooks/frame/native_model_layout_capture.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/frame/guest_model_pose_readers.h"
#include "native_graphics/hooks/frame/guest_render_reads.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kMeshSize = 52;
constexpr std::uint32_t kBatchSize = 148;
constexpr std::uint32_t kPassSize = 112;
constexpr std::uint32_t kMaxMeshes = 4096;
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
  if (buffers == nullptr) return nullptr;
  const NativeTrackedModelBuffer* found = buffers->Find(object);
  if (found == nullptr || found->kind != kind) return nullptr;
  return std::make_shared<const NativeTrackedModelBuffer>(*found);
}

NativeModelBatchLayout ReadBatch(const GuestReader& reader, const NativeWriteSubscriptions* buffers, std::uint32_t b) {
  if (Wraps(b, kBatchSize)) Fail("native model address overflow");
  NativeModelBatchLayout batch;
  batch.batch = b;
  batch.material = ReadGuestU32(reader, b);
  if (batch.material == 0 || batch.material % 4 != 0) Fail("native model batch has no material");
  if (batch.material >= 0xFFFFFFE8u) Fail("native model address overflow");
  const std::uint32_t pass_count = ReadGuestU32(reader, batch.material + 24);
  if (pass_count > kMaxPasses) Fail("native model material pass count out of range");
  const std::uint32_t pass_records = ReadGuestU32(reader, batch.material + 16);
  if (pass_count != 0) {
    if (pass_records == 0 || pass_records % 4 != 0) Fail("native model material has no pass records");
    reader.Bytes(pass_records, std::uint64_t{pass_count} * kPassSize);
    for (std::uint32_t j = 0; j < pass_count; ++j) batch.passes.push_back(pass_records + kPassSize * j);
  }
  batch.stride = ReadGuestU32(reader, b + 60);
  if (batch.stride % 4 != 0 || batch.stride == 0 || batch.stride > kMaxStride) {
    Fail("invalid native model batch stride");
  }
  const std::uint32_t container = ReadGuestU32(reader, b + 72);
  const std::uint32_t node = ReadGuestU32(reader, b + 76);
  if (container == 0 || node == 0) Fail("native model batch declaration iterator is at its end");
  if (container >= 0xFFFFFFFCu) Fail("native model address overflow");
  if (node == ReadGuestU32(reader, container + 4)) Fail("native model batch declaration iterator is at its end");
  if (node >= 0xFFFFFFE4u) Fail("native model address overflow");
  batch.declaration = ReadGuestU32(reader, node + 28);
  if (batch.declaration == 0) Fail("native model batch has no declaration");
  batch.index_count = ReadGuestU32(reader, b + 140);
  if (batch.index_count >= kIndexCountLimit) Fail("native model batch index count out of range");
  batch.triangle_index_count = batch.index_count / 3 * 3;
  batch.vertex_buffer_object = b + 4;
  batch.vertex_buffer = TrackedBuffer(buffers, batch.vertex_buffer_object, NativeModelBufferKind::kVertex);
  batch.index_buffer_object = b + 84;
  batch.index_buffer = TrackedBuffer(buffers, batch.index_buffer_object, NativeModelBufferKind::kIndex);
  return batch;
}

}  // namespace

NativeModelLayoutPtr ReadNativeModelLayout(const GuestReader& reader, const NativeWriteSubscriptions* buffers,
                                           std::uint32_t instance, std::uint32_t pose_vector,
                                           std::uint32_t pose_count) {
  if (instance == 0 || instance % 4 != 0) Fail("invalid native model instance");
  auto layout = std::make_shared<NativeModelLayout>();
  layout->instance = instance;
  layout->container = ReadGuestU32(reader, instance);
  if (instance >= 0xFFFFFFFCu) Fail("native model address overflow");
  layout->model_node = ReadGuestU32(reader, instance + 4);
  const std::uint32_t container = layout->container;
  const std::uint32_t model_node = layout->model_node;
  if (model_node % 4 != 0 || container == 0 || model_node == 0) {
    Fail("native model instance names no model resource");
  }
  if (container >= 0xFFFFFFFCu) Fail("native model address overflow");
  if (model_node == ReadGuestU32(reader, container + 4)) Fail("native model instance names no model resource");

  layout->pose_vector = pose_vector;
  layout->pose_less = pose_vector == 0;
  if (!layout->pose_less) {
    if (instance >= 0xFFFFFFF4u) Fail("native model address overflow");
    layout->skinned = ReadU8(reader, instance + 12) != 0;
  }
  if (pose_count > kNativeMaxPoseCount) Fail("native model pose count out of range");
  layout->pose_count = layout->pose_less ? 0 : pose_count;
  if (layout->skinned && layout->pose_count == 0) Fail("native skinned model has an empty pose");

  if (Wraps(model_node, 52)) Fail("native model address overflow");
  const std::uint32_t table = ReadGuestU32(reader, model_node + 44);
  const std::uint32_t count = ReadGuestU32(reader, model_node + 52);
  if (count > kMaxMeshes) Fail("invalid native model mesh table");
  if (count != 0) {
    if (table == 0 || table % 4 != 0) Fail("invalid native model mesh table");
    reader.Bytes(table, std::uint64_t{count} * kMeshSize);
  }
  layout->meshes.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t address = table + kMeshSize * i;
    NativeModelMeshLayout& mesh = layout->meshes.emplace_back();
    mesh.mesh = address;
    mesh.bone = ReadGuestU32(reader, address + 44);
    mesh.skinned = ReadU8(reader, address + 48) != 0;
    mesh.rigid = layout->pose_less ? !mesh.skinned : !(layout->skinned && mesh.skinned);
    if (layout->pose_less && mesh.skinned) continue;
    if (!layout->pose_less && mesh.rigid && mesh.bone >= layout->pose_count) {
      Fail("native model mesh bone outside its pose");
    }
    const std::uint32_t begin = ReadGuestU32(reader, address + 4);
    const std::uint32_t end = ReadGuestU32(reader, address + 8);
    if (begin == 0) {
      if (end == 0) continue;
      Fail("native model mesh batches have an end without storage");
    }
    if (begin % 4 != 0 || end < begin || end - begin > kMaxBatchExtent || (end - begin) % kBatchSize != 0) {
      Fail("invalid native model mesh batch extent");
    }
    for (std::uint32_t b = begin; b != end; b += kBatchSize) mesh.batches.push_back(ReadBatch(reader, buffers, b));
  }
  return layout;
}

void CaptureNativeModelLayout(NativeRenderRegistry& registry, NativeRenderModelRef& result, GuestPageCache& cache,
                              NativeRenderRecord& record, std::uint32_t instance, std::uint32_t pose_vector,
                              const GuestReader& reader, const NativeModelBufferSource& buffers, bool& ok,
                              std::uint64_t supplied_pose_count) {
  result.instance = instance;
  result.layout.reset();
  const std::uint32_t container = CachedU32(cache, instance);
  const std::uint32_t model_node = CachedU32(cache, GuestAddressAt(instance, 4));
  std::uint32_t pose_count = 0;
  if ((supplied_pose_count & kNativeSuppliedPoseCount) != 0) {
    pose_count = static_cast<std::uint32_t>(supplied_pose_count);
  } else if (pose_vector != 0) {
    pose_count = static_cast<std::uint32_t>(ReadGuestModelPoseExtent(cache, pose_vector) >> 32);
  }

  auto& captures = record.model_captures;
  auto capture = std::find_if(captures.begin(), captures.end(),
                              [&](const NativeModelCapture& c) { return c.instance == instance; });
  if (capture != captures.end()) {
    if (capture->container == container && capture->model_node == model_node && capture->pose_vector == pose_vector &&
        (capture->failed || (capture->layout && capture->layout->pose_count == pose_count))) {
      capture->last_use = record.read_count;
      result.layout = capture->layout;
      return;
    }
  } else {
    const auto kept = std::remove_if(captures.begin(), captures.end(), [&](const NativeModelCapture& c) {
      return c.last_use + kNativeCaptureKeepReads < record.read_count;
    });
    registry.stats[NativeRenderStat::kCapturesPruned] += static_cast<std::uint64_t>(captures.end() - kept);
    captures.erase(kept, captures.end());
    captures.push_back(NativeModelCapture{instance});
    capture = captures.end() - 1;
  }
  capture->last_use = record.read_count;
  capture->container = container;
  capture->model_node = model_node;
  capture->pose_vector = pose_vector;
  capture->layout.reset();
  capture->failed = false;

  if (container == 0 || model_node == 0 || (pose_vector != 0 && pose_count == 0)) {
    ok = false;
    return;
  }

  NativeModelLayoutPtr layout;
  {
    std::unique_lock<std::mutex> lock;
    if (buffers.mutex != nullptr) {
      LockBridgeMutexTimed(*buffers.mutex);
      lock = std::unique_lock<std::mutex>(*buffers.mutex, std::adopt_lock);
    }
    try {
      layout = ReadNativeModelLayout(reader, buffers.buffers, instance, pose_vector, pose_count);
    } catch (const std::exception&) {
      layout.reset();
    }
  }
  if (!layout) {
    capture->failed = true;
    ++registry.stats[NativeRenderStat::kLayoutFailures];
    return;
  }
  capture->layout = layout;
  ++registry.stats[NativeRenderStat::kLayouts];
  result.layout = std::move(layout);
}

}  // namespace qel::native
