#pragma once

// Owns every pipeline state object of the Direct3D 12 back end: finds repeat
// requests by their 96-byte prefix, shares one object among requests with the
// same content, builds each pipeline once, prebuilds the pipelines of the
// manifest on background threads and writes the manifest back. The
// bookkeeping is portable; the Direct3D call sits behind
// NativeD3D12PipelineBuilder.

#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache_key.h"
#include "native_graphics/backend/d3d12/native_pipeline_manifest.h"
#include "native_graphics/backend/native_bridge_user.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel::native {

// A created pipeline state; the Direct3D 12 build holds the COM object.
class NativeD3D12PipelineStateObject {
 public:
  virtual ~NativeD3D12PipelineStateObject() = default;
};

class NativeD3D12PipelineBuilder {
 public:
  virtual ~NativeD3D12PipelineBuilder() = default;
  // Runs outside the cache lock, on requesting threads and compile workers
  // at once. Throws on failure.
  virtual std::unique_ptr<NativeD3D12PipelineStateObject> CreatePipelineState(
      const NativeD3D12PipelineDescription& description) = 0;
};

struct NativeD3D12PipelineCacheOptions {
  std::filesystem::path manifest_path;  // empty: persistent caches off
  std::uint32_t adapter_vendor_id = 0;
  std::uint32_t adapter_device_id = 0;
  std::uint32_t adapter_subsystem_id = 0;
  std::uint32_t adapter_revision = 0;
  std::uint64_t driver_version = 0;
  std::uint32_t prebuild_threads = 2;
  std::uint32_t retention_generations = 32;
  std::uint64_t max_manifest_entries = 4096;
};

struct NativeD3D12PipelineCacheStatistics {
  std::uint64_t request_hits = 0;
  std::uint64_t built_on_demand = 0;
  std::uint64_t ready_hits = 0;
  std::uint64_t waits = 0;
  std::uint64_t wait_ns = 0;
  std::uint64_t prebuilt = 0;
  std::uint64_t prebuild_ns = 0;
  std::uint64_t pending = 0;
  std::uint64_t prebuild_failures = 0;
  std::uint64_t loaded_entries = 0;
  std::uint64_t saves = 0;
  bool adapter_changed = false;
  std::uint64_t entries = 0;
};

class NativeD3D12PipelineCache final {
 public:
  inline static constexpr std::uint32_t kMaxPrebuildThreads = 8;

  enum class State : std::uint32_t { Queued = 0, Building = 1, Ready = 2, Unbuilt = 3 };

  struct Entry {
    // Description and key never change after creation; the rest is guarded
    // by the cache mutex.
    NativeD3D12PipelineDescription description;
    NativePipelineKey key{};
    State state = State::Unbuilt;
    std::unique_ptr<NativeD3D12PipelineStateObject> object;
    std::uint32_t last_used_generation = 0;
  };

  struct SnapshotEntry {
    std::shared_ptr<const Entry> entry;
    std::uint32_t last_used_generation = 0;
  };

  struct Snapshot {
    std::uint32_t generation = 0;
    std::vector<SnapshotEntry> entries;
    std::vector<NativeSamplerTableRecords> sampler_tables;
  };

  // Loads the manifest when the options name one and starts
  // min(prebuild_threads, 8) workers when it queued anything.
  NativeD3D12PipelineCache(std::unique_ptr<NativeD3D12PipelineBuilder> builder,
                           const NativeSha256Bytes& root_signature_digest, NativeD3D12PipelineCacheOptions options);
  ~NativeD3D12PipelineCache();
  NativeD3D12PipelineCache(const NativeD3D12PipelineCache&) = delete;
  NativeD3D12PipelineCache& operator=(const NativeD3D12PipelineCache&) = delete;

  // The object stays owned by the cache for its whole life. Rethrows the
  // builder's error.
  NativeD3D12PipelineStateObject* Acquire(const NativeD3D12PipelineRequest& request);

  NativeD3D12PipelineCacheStatistics Statistics() const;
  std::uint64_t RequestCount() const;
  std::uint64_t BuiltOnDemandCount() const;
  bool IsDirty() const;
  std::string StatusText() const;
  // Slots of the shader map, live or expired.
  std::uint64_t ShaderSlotCount() const;
  std::uint32_t Generation() const;
  const std::vector<NativeSamplerTableRecords>& LoadedSamplerTables() const { return loaded_sampler_tables_; }
  // The cache's part of the back end's pipeline-cache report.
  std::string ReportText(std::uint64_t sampler_tables_prewarmed) const;

  // Blocks until the compile queue is empty and no build runs.
  void WaitForPrebuild();

  bool SaveManifest(std::vector<NativeSamplerTableRecords> sampler_tables);
  void StartManifestSnapshot(std::vector<NativeSamplerTableRecords> sampler_tables);
  void JoinSnapshotWriter();

  Snapshot MakeSnapshot(std::vector<NativeSamplerTableRecords> sampler_tables);
  std::vector<std::uint8_t> SerializeManifest(const Snapshot& snapshot) const;

  static NativePipelineKey ComputeKey(const NativeD3D12PipelineDescription& description,
                                      const NativeSha256Bytes& root_signature_digest) {
    return ComputeNativeD3D12PipelineKey(description, root_signature_digest);
  }

 private:
  void LoadManifest();
  void CommitManifest(NativePipelineManifestContents contents,
                      const std::map<NativeSha256Bytes, NativeShaderBytes>& shaders);
  NativeShaderBytes InternShader(std::span<const std::uint8_t> bytes);
  NativeD3D12PipelineDescription DescribeRequest(const NativeD3D12PipelineRequest& request);
  void BuildOnRequest(std::unique_lock<std::mutex>& lock, Entry& entry, const NativeD3D12PipelineRequest& request);
  void CompileWorker();
  void SnapshotWriter(std::shared_ptr<const Snapshot> snapshot);
  NativePipelineManifestIdentity Identity() const;

  std::unique_ptr<NativeD3D12PipelineBuilder> builder_;
  const NativeSha256Bytes root_signature_digest_;
  const NativeD3D12PipelineCacheOptions options_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<NativeD3D12RequestPrefixBytes, NativeD3D12PipelineStateObject*> requests_;
  std::map<NativePipelineKey, std::shared_ptr<Entry>> entries_;
  std::map<NativeSha256Bytes, std::weak_ptr<const std::vector<std::uint8_t>>> shaders_;
  std::deque<std::shared_ptr<Entry>> compile_queue_;
  NativeD3D12PipelineCacheStatistics counters_;
  std::uint32_t generation_ = 1;
  std::uint32_t builds_in_progress_ = 0;
  bool stop_ = false;
  bool dirty_ = false;
  std::string status_ = "none";
  std::vector<NativeSamplerTableRecords> loaded_sampler_tables_;
  std::vector<std::thread> workers_;

  std::mutex snapshot_mutex_;
  std::thread snapshot_writer_;
  std::atomic<bool> snapshot_in_flight_{false};
  std::atomic<bool> writer_stopped_{false};
  // The first failed save is logged; later ones would only repeat it.
  std::atomic<bool> save_failure_reported_{false};
  void ReportFailedSave();

  // The bridge's shutdown stops the prebuild and the writer through these.
  void StopPrebuild();
  void StopManifestWriter();
  NativeBridgeUser writer_user_;
  NativeBridgeUser prebuild_user_;
};

// Lowers the calling thread below normal priority (compile workers and the
// snapshot writer).
void LowerNativePipelineThreadPriority();

}  // namespace qel::native
