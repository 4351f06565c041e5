/*
 * Decodes a guest model instance at its draw and publishes the layout in the registry, unless a
 * publication or rejection for the same key already stands. The public entry runs the optional
 * audit, then Capture, and turns exceptions into counters and sampled log lines. Decoding reads
 * guest memory under the bridge mutex; registry calls stay outside that lock, so lookups come
 * before it and marking or publishing after it. A token begun before the decode goes to the
 * publish, which can then drop a layout whose instance was freed meanwhile. The counters are
 * process-wide and relaxed, so they order no other memory.
 */
#include "native_graphics/hooks/draw/native_model_publication_observer.h"

#include <bit>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/frame/native_model_layout_capture.h"
#include "native_graphics/hooks/frame/native_model_pose_read.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/world/native_model_publications.h"

namespace qel::native {
namespace {

// Keeps repeated events from flooding the log: occurrences 1 to 8 pass, then only powers of two,
// so 16, 32 and 64 are logged and 17 is not. Expects a count that starts at 1.
bool Sampled(std::uint64_t n) { return n <= 8 || std::has_single_bit(n); }

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

// Steps of the decode with the instance's own pose vector: its matrix count
// is the bone count.
NativeModelLayout Decode(const GuestReader& reader, const NativeWriteSubscriptions* buffers, std::uint32_t instance,
                         std::uint32_t pose_vector) {
  if (instance == 0 || instance % 4 != 0) throw std::runtime_error("invalid native model instance");
  // A zero pose vector is valid and means no bones; only a nonzero one is read for its count.
  const std::uint32_t bones = pose_vector != 0 ? ReadNativeModelPoseVector(reader, pose_vector).count : 0;
  return DecodeNativeModelLayout(reader, buffers, instance, pose_vector, bones,
                                 NativeModelPublicationOwner(instance, pose_vector));
}

// The lock lasts for the decode alone and is gone when the layout is returned, so the caller can
// publish without holding the bridge mutex.
NativeModelLayout DecodeLocked(const NativeModelPublicationServices& services, const GuestReader& reader,
                               std::uint32_t instance, std::uint32_t pose_vector) {
  LockBridgeMutexTimed(*services.bridge_mutex);
  // The mutex is already locked by the timed call; adopting it only adds the release, which also
  // happens when the decode throws.
  const std::lock_guard lock(*services.bridge_mutex, std::adopt_lock);
  return Decode(reader, services.buffers, instance, pose_vector);
}

std::uint32_t ReadWord(const GuestReader& reader, std::uint32_t address) {
  // 0xFFFFFFFC is the last address whose four bytes still fit in the 32-bit guest space.
  if (address > 0xFFFFFFFCu) throw std::runtime_error("native model address overflow");
  return kuv::LoadBE32(reader.Bytes(address, 4));
}

// The live pose equals the published one: same count, same bytes.
bool SameLivePose(const GuestReader& reader, std::uint32_t pose_vector, const NativePoseList& published) {
  const std::vector<NativePoseMatrixWords> live = ReadNativeModelPoseMatrices(reader, pose_vector, nullptr);
  if (live.size() != published.size()) return false;
  for (std::size_t i = 0; i < live.size(); ++i) {
    for (std::size_t j = 0; j < 16; ++j) {
      // Compared as bit patterns, not floats: a NaN with the same bits matches, while 0.0 and -0.0
      // differ.
      if (live[i][j] != std::bit_cast<std::uint32_t>(published[i][j])) return false;
    }
  }
  return true;
}

// Decodes the published instance again and compares layout and pose with what the registry holds.
// Results are gathered in local flags under the bridge mutex and applied to counters, registry and
// log after it is released. An instance without a publication is not counted as audited.
void Audit(const NativeModelPublicationServices& services, const GuestReader& reader, std::uint32_t instance,
           std::uint32_t pose_vector) {
  NativeTrackedModelRegistry& registry = *services.registry;
  const std::optional<NativeModelPublication> publication = FindNativeModelPublication(registry, instance);
  if (!publication) return;
  // Taken before the bridge lock, and held by pointer so the pose set stays alive through the
  // comparison.
  const NativeTrackedPosePublicationPtr poses = CurrentNativeModelPosePublication(registry);
  bool layout_mismatch = false;
  bool decoded = true;
  bool published_pose = false;
  bool pose_mismatch = false;
  {
    LockBridgeMutexTimed(*services.bridge_mutex);
    const std::lock_guard lock(*services.bridge_mutex, std::adopt_lock);
    // The layout is decoded with the vector it was published with, so a draw that merely passes
    // another vector is no layout mismatch; Capture handles that change.
    const std::uint32_t published_vector = publication->layout->pose_vector;
    try {
      layout_mismatch = !(Decode(reader, services.buffers, instance, published_vector) == *publication->layout);
    } catch (const std::exception&) {
      // A decode that throws counts as a mismatch too; `decoded` tells the two cases apart in the
      // warning.
      layout_mismatch = true;
      decoded = false;
    }
    if (poses) {
      const auto found = poses->poses.find(instance);
      // The serial must equal the publication's generation, otherwise the pose belongs to another
      // publication of the same instance and comparing it would give a false mismatch.
      if (found != poses->poses.end() && found->second->serial == publication->generation && found->second->matrices) {
        published_pose = true;
        try {
          // Here the vector of the current draw is read, unlike the layout check above, since the
          // question is whether the published pose matches what the guest draws now.
          pose_mismatch = !SameLivePose(reader, pose_vector, *found->second->matrices);
        } catch (const std::exception&) {
          pose_mismatch = true;
        }
      }
    }
  }
  NativeModelPublicationCounters& counters = ModelPublicationCounters();
  // fetch_add returns the old value, so adding 1 gives this draw its own number, starting at 1.
  const std::uint64_t draws = counters.audited.fetch_add(1, std::memory_order_relaxed) + 1;
  std::uint64_t mismatches = counters.layout_mismatches.load(std::memory_order_relaxed);
  if (layout_mismatch) mismatches = counters.layout_mismatches.fetch_add(1, std::memory_order_relaxed) + 1;
  if (published_pose) counters.published_poses.fetch_add(1, std::memory_order_relaxed);
  if (pose_mismatch) {
    counters.pose_mismatches.fetch_add(1, std::memory_order_relaxed);
    // Needs the registry, so it waits until the bridge lock's block has closed.
    MarkNativeModelRenderDependent(registry, instance, publication->generation);
  }
  if (layout_mismatch && mismatches <= 8) {
    Core().warn("Native model publication audit: layout mismatch instance={:#x} generation={} decoded={}", instance,
                publication->generation, decoded);
  }
  // Logs draws 1 to 4, then each thousandth.
  if (draws < 5 || draws % 1000 == 0) {
    const std::uint64_t published = counters.published_poses.load(std::memory_order_relaxed);
    Core().info(
        "Native model publication audit: draws={} layout_mismatches={} published_poses={} pose_mismatches={} "
        "unpublished={}",
        draws, counters.layout_mismatches.load(std::memory_order_relaxed), published,
        counters.pose_mismatches.load(std::memory_order_relaxed), draws - published);
  }
}

// Ends the capture however the capture ends.
struct CaptureScope {
  NativeTrackedModelRegistry& registry;
  // The same token is passed to PublishNativeModelCapture, so it must stay open until that call
  // returns.
  std::uint64_t token;
  ~CaptureScope() { EndNativeModelCapture(registry, token); }
};

// Publishes the instance if neither a current publication nor a rejection covers its key. Cheap
// registry lookups come first, so a repeated draw of an unchanged model costs two word reads and a
// match instead of a decode.
void Capture(const NativeModelPublicationServices& services, const GuestReader& reader, std::uint32_t instance,
             std::uint32_t pose_vector) {
  NativeTrackedModelRegistry& registry = *services.registry;
  // Thrown outside the try below, so a bad instance address is counted by the caller as a failure
  // and leaves no rejection in the registry.
  if (instance == 0 || instance % 4 != 0) throw std::runtime_error("invalid native model instance");
  const std::uint32_t list = ReadWord(reader, instance);
  const std::uint32_t node = ReadWord(reader, instance + 4);
  if (MatchNativeModelPublicationKey(registry, instance, list, node, pose_vector)) return;
  // Without this check a model that cannot be decoded would be decoded again, and fail again, at
  // each draw.
  if (IsNativeModelPublicationRejected(registry, instance, node, pose_vector)) return;

  NativeModelPublicationCounters& counters = ModelPublicationCounters();
  // Begun before the decode reads anything, so a free that happens during the decode falls inside
  // the capture. Declared outside the try, so the capture is still open while the catch block
  // records a rejection.
  const CaptureScope scope{registry, BeginNativeModelCapture(registry)};
  try {
    NativeModelLayout layout = DecodeLocked(services, reader, instance, pose_vector);
    // The counts for the log are taken now because the layout is moved away by the publish.
    std::size_t batches = 0;
    for (const NativeModelBatch& mesh : layout.batches) batches += mesh.draws.size();
    const std::size_t meshes = layout.batches.size();
    const std::uint32_t bones = layout.boneCount;
    const std::optional<NativeModelPublication> published =
        PublishNativeModelCapture(registry, std::move(layout), scope.token);
    if (published) {
      const std::uint64_t n = counters.captures.fetch_add(1, std::memory_order_relaxed) + 1;
      if (Sampled(n)) {
        Core().info(
            "Native model publication: captured instance={:#x} generation={} meshes={} batches={} bones={} "
            "registered={}",
            instance, published->generation, meshes, batches, bones,
            registry.layoutCount.load(std::memory_order_acquire));
      }
    } else {
      // A dropped capture records no rejection, so a later draw of the instance may try again.
      const std::uint64_t n = counters.dropped.fetch_add(1, std::memory_order_relaxed) + 1;
      if (Sampled(n)) {
        Core().info("Native model publication: dropped capture instance={:#x} freed during decode stale={}", instance,
                    n);
      }
    }
  } catch (const std::exception& error) {
    // Stored under the instance, node and vector that the rejection lookup above uses; the node is
    // the value read before the decode.
    RejectNativeModelPublication(registry, instance, node, pose_vector);
    const std::uint64_t n = counters.rejections.fetch_add(1, std::memory_order_relaxed) + 1;
    if (Sampled(n)) {
      Core().warn("Native model publication: rejected instance={:#x} node={:#x} rejections={}: {}", instance, node, n,
                  error.what());
    }
  }
}

}  // namespace

// One static instance, initialised on first use in a thread-safe way. Services supplied by a
// caller replace the mutex, buffers and registry but still count here.
NativeModelPublicationCounters& ModelPublicationCounters() {
  static NativeModelPublicationCounters counters;
  return counters;
}

NativeModelPublicationServices ProcessModelPublicationServices() {
  return NativeModelPublicationServices{&BridgeInstance().mutex, &TrackedModelBuffers(),
                                        &NativeTrackedModelRegistryInstance()};
}

void ObserveNativeModelPublication(const NativeModelPublicationServices& services, const std::uint8_t* base,
                                   std::uint32_t instance, std::uint32_t pose_vector) noexcept {
  try {
    const GuestReader reader(base);
    // The audit goes first so that it judges the publication as earlier draws left it; after
    // Capture it could be comparing a layout published a moment ago. If it throws, Capture is
    // skipped for this draw.
    if (FLAGS_qel_native_model_publication_audit_storage_()) Audit(services, reader, instance, pose_vector);
    Capture(services, reader, instance, pose_vector);
  } catch (const std::exception& error) {
    const std::uint64_t n = ModelPublicationCounters().failures.fetch_add(1, std::memory_order_relaxed) + 1;
    if (Sampled(n)) {
      // The logger itself can throw, and an exception leaving this noexcept function would end the
      // process, so a failed warning is swallowed.
      try {
        Core().warn("Native model publication: observation failed instance={:#x} failures={}: {}", instance, n,
                    error.what());
      } catch (...) {
      }
    }
  } catch (...) {
    ModelPublicationCounters().failures.fetch_add(1, std::memory_order_relaxed);
  }
}

void ObserveNativeModelPublication(const std::uint8_t* base, std::uint32_t instance,
                                   std::uint32_t pose_vector) noexcept {
  try {
    // The services are built inside the try because creating the process-wide objects on first use
    // may throw before the inner overload's own handlers apply.
    ObserveNativeModelPublication(ProcessModelPublicationServices(), base, instance, pose_vector);
  } catch (...) {
  }
}

void ResetModelPublicationCountersForTest() {
  NativeModelPublicationCounters& counters = ModelPublicationCounters();
  // The list is written out by hand: a counter added to the struct must be added here too, or it
  // keeps its value between tests.
  for (std::atomic<std::uint64_t>* counter :
       {&counters.audited, &counters.layout_mismatches, &counters.published_poses, &counters.pose_mismatches,
        &counters.captures, &counters.dropped, &counters.rejections, &counters.failures}) {
    counter->store(0, std::memory_order_relaxed);
  }
}

}  // namespace qel::native
