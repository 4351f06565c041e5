/*
 * Turns pipeline requests into pipeline state objects in three steps: a lookup by request prefix,
 * a lookup by content key, then a build. Requesting threads, compile workers and the snapshot
 * writer meet at mutex_, and an entry's state says who may build it; builds, shader hashing and
 * file writes run outside that lock. A manifest is loaded in the constructor before any worker
 * starts, and its pipelines go through the compile queue. Saving first takes a snapshot under the
 * lock and then serializes it without the lock. Both kinds of background thread are joined before
 * the members they use are destroyed.
 */
#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache.h"

#include "native_graphics/cache/native_cache_files.h"
#include "native_graphics/cache/native_first_use_log.h"
#include "native_graphics/cache/native_sha256.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/utf8_path.h"

namespace qel::native {
namespace {

// Steady clock, so only the difference between two readings has a meaning.
std::uint64_t NowNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

double Milliseconds(std::uint64_t ns) { return static_cast<double>(ns) / 1.0e6; }

// 16 hex digits are the first 8 bytes of the key: enough to find a pipeline in the log, while
// lookups use the whole key.
std::string KeyPrefix(const NativePipelineKey& key) { return HexLower(key).substr(0, 16); }

}  // namespace

NativeD3D12PipelineCache::NativeD3D12PipelineCache(std::unique_ptr<NativeD3D12PipelineBuilder> builder,
                                                   const NativeSha256Bytes& root_signature_digest,
                                                   NativeD3D12PipelineCacheOptions options)
    : builder_(std::move(builder)), root_signature_digest_(root_signature_digest), options_(std::move(options)) {
  // Runs before any worker exists, so the queue is complete when the workers start and can be
  // tested below without the lock.
  if (!options_.manifest_path.empty()) {
    LoadManifest();
    writer_user_ = NativeBridgeUser("the pipeline manifest writer", [this] { StopManifestWriter(); });
  }
  if (compile_queue_.empty()) return;
  // For example, 12 requested threads give 8. A setting of 0 gives none, and loaded pipelines are
  // then built when first requested.
  const std::uint32_t count = std::min(options_.prebuild_threads, kMaxPrebuildThreads);
  try {
    for (std::uint32_t i = 0; i < count; ++i) workers_.emplace_back([this] { CompileWorker(); });
    if (!workers_.empty())
      prebuild_user_ = NativeBridgeUser("the pipeline prebuild workers", [this] { StopPrebuild(); });
  } catch (...) {
    // The destructor does not run when the constructor throws, and destroying a joinable
    // std::thread ends the process. The workers already started are therefore joined here, after
    // the callback that holds this is released.
    writer_user_.Release();
    StopPrebuild();
    throw;
  }
}

NativeD3D12PipelineCache::~NativeD3D12PipelineCache() {
  // First, so that the shutdown is not stopping these threads meanwhile.
  prebuild_user_.Release();
  writer_user_.Release();
  StopPrebuild();
  StopManifestWriter();
}

// A build in progress finishes; what is still queued is built on request.
void NativeD3D12PipelineCache::StopPrebuild() {
  {
    // The flag changes under the mutex: a worker that has just tested its condition but is not yet
    // asleep would otherwise miss the notification and the join would hang.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) {
    // Both the bridge's shutdown and the destructor come here; a worker joined by the first call
    // is skipped by the second.
    if (worker.joinable()) worker.join();
  }
}

void NativeD3D12PipelineCache::StopManifestWriter() {
  // Set before the join takes snapshot_mutex_. StartManifestSnapshot tests the flag under that
  // mutex, so it either sees the flag or has already stored its thread where the join finds it.
  writer_stopped_.store(true);
  JoinSnapshotWriter();
}

// The same identity is given to the parser on load and to the serializer on save. The values go by
// position and several share a type, so a swapped pair would still compile.
NativePipelineManifestIdentity NativeD3D12PipelineCache::Identity() const {
  return {root_signature_digest_,      options_.adapter_vendor_id, options_.adapter_device_id,
          options_.adapter_subsystem_id, options_.adapter_revision,  options_.driver_version};
}

// Gives equal bytecode one shared copy. The map holds weak pointers, so the bytes live as long as
// some description or caller uses them.
NativeShaderBytes NativeD3D12PipelineCache::InternShader(std::span<const std::uint8_t> bytes) {
  // The digest is taken before the lock: it is the costly part.
  const NativeDigest digest = Sha256Digest(bytes);
  std::lock_guard lock(mutex_);
  // A new digest creates an empty slot and an old one may have expired; lock() returns null for
  // both, and the slot is filled again below.
  std::weak_ptr<const std::vector<std::uint8_t>>& slot = shaders_[digest];
  if (NativeShaderBytes shared = slot.lock()) return shared;
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  slot = shared;
  return shared;
}

// Makes a copy that owns its data, because entries and the snapshot writer use it long after the
// caller's request is gone.
NativeD3D12PipelineDescription NativeD3D12PipelineCache::DescribeRequest(const NativeD3D12PipelineRequest& request) {
  const NativeD3D12PipelineRequestPrefix& prefix = request.prefix;
  NativeD3D12PipelineDescription description;
  description.vertex_shader = InternShader(request.vertex_shader);
  description.pixel_shader = InternShader(request.pixel_shader);
  description.input_elements.reserve(request.input_elements.size());
  for (const NativeD3D12InputElement& element : request.input_elements) {
    description.input_elements.push_back({element.semantic_name ? element.semantic_name : "", element.semantic_index,
                                          element.format, element.input_slot, element.aligned_byte_offset,
                                          element.input_classification, element.instance_step_rate});
  }
  description.state_words = prefix.state_words;
  // The Direct3D builder passes this word on as the sixth render-state word, so each request is
  // translated with 0 there.
  description.reserved = 0;
  description.topology_type = prefix.topology_type;
  description.render_target_count = prefix.render_target_count;
  description.render_target_formats = prefix.render_target_formats;
  description.depth_format = prefix.depth_format;
  description.sample_count = prefix.sample_count;
  description.sample_quality = prefix.sample_quality;
  return description;
}

NativeD3D12PipelineStateObject* NativeD3D12PipelineCache::Acquire(const NativeD3D12PipelineRequest& request) {
  const NativeD3D12RequestPrefixBytes prefix = NativeD3D12RequestPrefixBytesOf(request.prefix);
  {
    std::lock_guard lock(mutex_);
    // The shader bytes are not compared on this path, so requests with equal prefixes must mean
    // the same pipeline. The generation needs no update either: it is fixed once the constructor
    // is done, and the call that stored this prefix has already stamped the entry.
    if (const auto found = requests_.find(prefix); found != requests_.end()) {
      ++counters_.request_hits;
      return found->second;
    }
  }

  // Copying and hashing run unlocked. Two threads may do this for the same pipeline at once; the
  // lookup under the lock below then gives both the same entry.
  NativeD3D12PipelineDescription description = DescribeRequest(request);
  const NativePipelineKey key = ComputeKey(description, root_signature_digest_);

  std::unique_lock lock(mutex_);
  std::shared_ptr<Entry> entry;
  // Requests with different prefixes but the same content meet here and share one object. The
  // description just made is dropped when the entry exists.
  if (const auto found = entries_.find(key); found != entries_.end()) {
    entry = found->second;
  } else {
    entry = std::make_shared<Entry>();
    entry->description = std::move(description);
    entry->key = key;
    entry->state = State::Unbuilt;
    entries_.emplace(key, entry);
  }

  if (entry->state == State::Building) {
    ++counters_.waits;
    const std::uint64_t started = NowNs();
    // The wait releases the mutex, which the building thread needs to publish its result. If
    // several waiters wake after a failed build, the first to get the lock sets Building again and
    // the others go on waiting.
    changed_.wait(lock, [&] { return entry->state != State::Building; });
    const std::uint64_t waited = NowNs() - started;
    counters_.wait_ns += waited;
    NativeFirstUseLog& log = NativeFirstUseLog::Instance();
    if (log.Enabled()) {
      log.Record(NativeFirstUseKind::PipelineWait, Milliseconds(waited), KeyPrefix(key),
                 FormatNativeD3D12PipelineRequest(request.prefix));
    }
  }

  // After a wait the state can also be Unbuilt, when the other thread's build failed. This thread
  // then tries for itself and gets its own exception.
  if (entry->state == State::Ready) {
    ++counters_.ready_hits;
  } else {
    BuildOnRequest(lock, *entry, request);
  }

  // Reached only with a finished object, so a pipeline whose build threw is not stamped as used in
  // this run.
  if (entry->last_used_generation != generation_) {
    entry->last_used_generation = generation_;
    dirty_ = true;
  }
  NativeD3D12PipelineStateObject* object = entry->object.get();
  // A raw pointer is enough: entries are not erased, and a Ready entry is not built again, so the
  // object stays in place until the cache is destroyed.
  requests_.try_emplace(prefix, object);
  return object;
}

// Called with the lock held and the entry Queued or Unbuilt; returns with the lock held again and
// the entry Ready, or throws.
void NativeD3D12PipelineCache::BuildOnRequest(std::unique_lock<std::mutex>& lock, Entry& entry,
                                              const NativeD3D12PipelineRequest& request) {
  // Read before the state is overwritten. An entry whose prebuild failed is Unbuilt by now, so it
  // is logged as new.
  const char* source = entry.state == State::Queued ? "source=manifest_queue " : "source=new ";
  // Claims the build before unlocking. A queued entry stays in compile_queue_, where a worker
  // later finds it no longer Queued and skips it.
  entry.state = State::Building;
  ++builds_in_progress_;
  lock.unlock();

  NativeFirstUseLog& log = NativeFirstUseLog::Instance();
  const bool timed = log.Enabled();
  const std::uint64_t started = timed ? NowNs() : 0;
  std::unique_ptr<NativeD3D12PipelineStateObject> object;
  try {
    // Reading the description without the lock is possible because it does not change once the
    // entry is in the map.
    object = builder_->CreatePipelineState(entry.description);
  } catch (...) {
    lock.lock();
    // Without this reset the entry would stay Building and its waiters would sleep forever.
    // Unbuilt lets the next request try again.
    entry.state = State::Unbuilt;
    --builds_in_progress_;
    changed_.notify_all();
    throw;
  }
  if (timed) {
    log.Record(NativeFirstUseKind::PipelineBuild, Milliseconds(NowNs() - started), KeyPrefix(entry.key),
               source + FormatNativeD3D12PipelineRequest(request.prefix));
  }

  lock.lock();
  entry.object = std::move(object);
  entry.state = State::Ready;
  --builds_in_progress_;
  ++counters_.built_on_demand;
  // A pipeline built on request may not be in the manifest yet. Prebuilt ones came from it, so the
  // workers leave this flag alone.
  dirty_ = true;
  changed_.notify_all();
}

void NativeD3D12PipelineCache::CompileWorker() {
  LowerNativePipelineThreadPriority();
  std::unique_lock lock(mutex_);
  for (;;) {
    // An empty queue does not end the worker; it sleeps until stop_ is set. Stopping is tested
    // first, so queued entries do not delay shutdown.
    changed_.wait(lock, [&] { return stop_ || !compile_queue_.empty(); });
    if (stop_) return;
    std::shared_ptr<Entry> entry = std::move(compile_queue_.front());
    compile_queue_.pop_front();
    if (entry->state != State::Queued) {
      // A requesting thread has it; the queue may just have emptied.
      changed_.notify_all();
      continue;
    }
    entry->state = State::Building;
    ++builds_in_progress_;
    lock.unlock();

    const std::uint64_t started = NowNs();
    std::unique_ptr<NativeD3D12PipelineStateObject> object;
    try {
      object = builder_->CreatePipelineState(entry->description);
    } catch (...) {
      // An exception leaving the thread would end the process. The failure is counted instead, and
      // the error reaches a caller if the pipeline is requested and fails again.
      object.reset();
    }
    const std::uint64_t elapsed = NowNs() - started;

    lock.lock();
    // Summed over the workers, so it can exceed the time passed: two parallel builds of 50 ms add
    // 100 ms.
    counters_.prebuild_ns += elapsed;
    --builds_in_progress_;
    if (object) {
      entry->object = std::move(object);
      entry->state = State::Ready;
      ++counters_.prebuilt;
    } else {
      entry->state = State::Unbuilt;
      ++counters_.prebuild_failures;
    }
    changed_.notify_all();
  }
}

void NativeD3D12PipelineCache::WaitForPrebuild() {
  std::unique_lock lock(mutex_);
  // Counts builds on requesting threads too, and returns early once the prebuild is stopped, even
  // with entries left in the queue.
  changed_.wait(lock, [&] { return stop_ || (compile_queue_.empty() && builds_in_progress_ == 0); });
}

NativeD3D12PipelineCacheStatistics NativeD3D12PipelineCache::Statistics() const {
  std::lock_guard lock(mutex_);
  NativeD3D12PipelineCacheStatistics statistics = counters_;
  // Entries claimed by a requesting thread linger in the queue, so its size would be too high:
  // three queued with one claimed gives 2 pending.
  statistics.pending = static_cast<std::uint64_t>(
      std::count_if(compile_queue_.begin(), compile_queue_.end(),
                    [](const std::shared_ptr<Entry>& entry) { return entry->state == State::Queued; }));
  statistics.entries = entries_.size();
  return statistics;
}

std::uint64_t NativeD3D12PipelineCache::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::uint64_t NativeD3D12PipelineCache::BuiltOnDemandCount() const {
  std::lock_guard lock(mutex_);
  return counters_.built_on_demand;
}

bool NativeD3D12PipelineCache::IsDirty() const {
  std::lock_guard lock(mutex_);
  return dirty_;
}

std::string NativeD3D12PipelineCache::StatusText() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::uint32_t NativeD3D12PipelineCache::Generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::string NativeD3D12PipelineCache::ReportText(std::uint64_t sampler_tables_prewarmed) const {
  std::lock_guard lock(mutex_);
  std::string text = "pipeline manifest " + status_;
  if (counters_.adapter_changed) text += " (written on another adapter or driver; rebuilt from descriptions)";
  text += ", entries=" + std::to_string(counters_.loaded_entries);
  text += ", prebuilt=" + std::to_string(counters_.prebuilt);
  text += ", prebuild_failures=" + std::to_string(counters_.prebuild_failures);
  text += ", saves=" + std::to_string(counters_.saves);
  text += ", sampler_tables_prewarmed=" + std::to_string(sampler_tables_prewarmed);
  return text;
}

// Any failure here ends in a status text and an empty cache, which still serves requests by
// building them.
void NativeD3D12PipelineCache::LoadManifest() {
  std::error_code kind_error;
  if (std::filesystem::is_directory(options_.manifest_path, kind_error)) {
    // Not "missing": no save can ever put a file there.
    kuv::GetLogger("core")->warn(
        "D3D12 pipeline manifest {} is a folder, not a file; it is not read, no manifest is saved, and the "
        "pipelines are built as the game asks for them",
        kuv::PathToUtf8(options_.manifest_path));
    std::lock_guard lock(mutex_);
    status_ = "rejected: it is a folder, not a file";
    return;
  }
  const std::optional<std::vector<std::uint8_t>> file =
      ReadWholeFile(options_.manifest_path, kNativePipelineManifestMaxBytes);
  if (!file) {
    // "missing" is also the status of a file too large to read; the log says which.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(options_.manifest_path, error);
    if (!error && size > kNativePipelineManifestMaxBytes) {
      kuv::GetLogger("core")->warn(
          "D3D12 pipeline manifest {} is {} bytes, more than the limit of {} bytes; it is not read and the "
          "pipelines are built as the game asks for them",
          kuv::PathToUtf8(options_.manifest_path), size, kNativePipelineManifestMaxBytes);
    }
    std::lock_guard lock(mutex_);
    status_ = "missing";
    return;
  }
  // The file's shaders are interned among themselves and reach the shader
  // map only with the commit, so a rejected file leaves no slot behind.
  std::map<NativeSha256Bytes, NativeShaderBytes> read_shaders;
  NativePipelineManifestContents contents;
  try {
    contents = ParseNativePipelineManifest(*file, Identity(), [&](std::span<const std::uint8_t> bytes) {
      NativeShaderBytes& slot = read_shaders[Sha256Digest(bytes)];
      if (!slot) slot = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
      return slot;
    });
  } catch (const std::exception& error) {
    // Read once per run, so this line comes once per rejected file.
    kuv::GetLogger("core")->warn(
        "D3D12 pipeline manifest {} is rejected: {}; the pipelines are built as the game "
        "asks for them",
        kuv::PathToUtf8(options_.manifest_path), error.what());
    std::lock_guard lock(mutex_);
    status_ = std::string("rejected: ") + error.what();
    return;
  }
  CommitManifest(std::move(contents), read_shaders);
}

void NativeD3D12PipelineCache::CommitManifest(NativePipelineManifestContents contents,
                                              const std::map<NativeSha256Bytes, NativeShaderBytes>& shaders) {
  std::lock_guard lock(mutex_);
  for (const auto& [digest, shader] : shaders) {
    // A stored shader that no pipeline uses would leave an expired slot.
    if (shader.use_count() < 2) continue;
    std::weak_ptr<const std::vector<std::uint8_t>>& slot = shaders_[digest];
    if (slot.expired()) slot = shader;
  }
  // Each run that loads a manifest gets the next number: a file of generation 41 makes this run
  // 42.
  generation_ = contents.generation + 1;
  counters_.adapter_changed = contents.adapter_changed;
  for (NativePipelineManifestPipeline& pipeline : contents.pipelines) {
    // If a key occurs twice in the file, the first record wins and the pipeline is queued once.
    if (entries_.contains(pipeline.key)) continue;
    auto entry = std::make_shared<Entry>();
    entry->description = std::move(pipeline.description);
    entry->key = pipeline.key;
    entry->state = State::Queued;
    entry->last_used_generation = pipeline.last_used_generation;
    entries_.emplace(entry->key, entry);
    compile_queue_.push_back(std::move(entry));
    ++counters_.loaded_entries;
  }
  // Written only during construction, which is why LoadedSamplerTables can return a reference
  // without locking.
  loaded_sampler_tables_ = std::move(contents.sampler_tables);
  status_ = "loaded";
  // The generation has moved on from the one in the file, so there is something to save even if
  // nothing new is built.
  dirty_ = true;
}

std::uint64_t NativeD3D12PipelineCache::ShaderSlotCount() const {
  std::lock_guard lock(mutex_);
  return shaders_.size();
}

NativeD3D12PipelineCache::Snapshot NativeD3D12PipelineCache::MakeSnapshot(
    std::vector<NativeSamplerTableRecords> sampler_tables) {
  std::lock_guard lock(mutex_);
  Snapshot snapshot;
  snapshot.generation = generation_;
  snapshot.sampler_tables = std::move(sampler_tables);
  for (const auto& [key, entry] : entries_) {
    // Copied because Acquire may change the entry's value while the writer is still serializing
    // the snapshot.
    const std::uint32_t used = entry->last_used_generation;
    const bool this_run = used == generation_;
    const bool recent = static_cast<std::uint32_t>(generation_ - used) < options_.retention_generations;
    // Keeps what this run used, plus recent entries that have not failed to build. With a
    // retention of 32 in generation 42, an entry last used in 11 is 31 behind and stays; one from
    // 10 is 32 behind and goes.
    if (this_run || (entry->state != State::Unbuilt && recent)) snapshot.entries.push_back({entry, used});
  }
  // Newest first, so the cut below drops the pipelines unused for longest. Ties keep the map's key
  // order, which makes the result repeatable.
  std::stable_sort(snapshot.entries.begin(), snapshot.entries.end(),
                   [](const SnapshotEntry& a, const SnapshotEntry& b) {
                     return a.last_used_generation > b.last_used_generation;
                   });
  if (snapshot.entries.size() > options_.max_manifest_entries) {
    snapshot.entries.resize(static_cast<std::size_t>(options_.max_manifest_entries));
  }
  // Cleared under the same lock as the copy, so a change made afterwards marks the cache dirty
  // again.
  dirty_ = false;
  return snapshot;
}

std::vector<std::uint8_t> NativeD3D12PipelineCache::SerializeManifest(const Snapshot& snapshot) const {
  std::vector<NativePipelineManifestRecord> records;
  records.reserve(snapshot.entries.size());
  for (const SnapshotEntry& item : snapshot.entries) {
    // The records point into the entries, which the snapshot's shared pointers keep alive. Key and
    // description are constant, so no lock is needed.
    records.push_back({&item.entry->key, &item.entry->description, item.last_used_generation});
  }
  return SerializeNativePipelineManifest(Identity(), snapshot.generation, records, snapshot.sampler_tables);
}

bool NativeD3D12PipelineCache::SaveManifest(std::vector<NativeSamplerTableRecords> sampler_tables) {
  if (options_.manifest_path.empty()) return false;
  // A background write already started finishes first, so its older snapshot cannot replace this
  // one.
  JoinSnapshotWriter();
  const Snapshot snapshot = MakeSnapshot(std::move(sampler_tables));
  if (!WriteFileAtomically(options_.manifest_path, SerializeManifest(snapshot))) {
    ReportFailedSave();
    return false;
  }
  std::lock_guard lock(mutex_);
  ++counters_.saves;
  return true;
}

void NativeD3D12PipelineCache::ReportFailedSave() {
  if (save_failure_reported_.exchange(true)) return;
  std::error_code error;
  const bool folder = std::filesystem::is_directory(options_.manifest_path, error);
  kuv::GetLogger("core")->warn(
      "D3D12 pipeline manifest {} could not be saved{}; the next start builds its pipelines as the game asks for "
      "them",
      kuv::PathToUtf8(options_.manifest_path), folder ? ": it is a folder, not a file" : "");
}

void NativeD3D12PipelineCache::StartManifestSnapshot(std::vector<NativeSamplerTableRecords> sampler_tables) {
  if (options_.manifest_path.empty()) return;
  // A call made while a snapshot is being written is dropped, not queued. It does not reach
  // MakeSnapshot, so the dirty flag survives for a later attempt.
  if (snapshot_in_flight_.exchange(true)) return;
  try {
    std::lock_guard lock(snapshot_mutex_);
    // No new writer after shutdown: it would go unjoined.
    if (writer_stopped_.load()) {
      snapshot_in_flight_.store(false);
      return;
    }
    // The last writer has cleared the flag but may not be joined yet, and assigning over a
    // joinable std::thread ends the process.
    if (snapshot_writer_.joinable()) snapshot_writer_.join();
    auto snapshot = std::make_shared<const Snapshot>(MakeSnapshot(std::move(sampler_tables)));
    snapshot_writer_ = std::thread([this, snapshot] { SnapshotWriter(snapshot); });
  } catch (...) {
    snapshot_in_flight_.store(false);
    throw;
  }
}

void NativeD3D12PipelineCache::SnapshotWriter(std::shared_ptr<const Snapshot> snapshot) {
  LowerNativePipelineThreadPriority();
  bool written = false;
  try {
    written = WriteFileAtomically(options_.manifest_path, SerializeManifest(*snapshot));
  } catch (...) {
    written = false;
  }
  if (written) {
    std::lock_guard lock(mutex_);
    ++counters_.saves;
  } else {
    ReportFailedSave();
  }
  // Comes last, after the result is recorded, since from here on another snapshot may start.
  snapshot_in_flight_.store(false);
}

// Must not be called with mutex_ held: the writer takes that mutex to count its save, and the join
// would deadlock. The writer does not take snapshot_mutex_, so holding that one here is fine.
void NativeD3D12PipelineCache::JoinSnapshotWriter() {
  std::lock_guard lock(snapshot_mutex_);
  if (snapshot_writer_.joinable()) snapshot_writer_.join();
}

}  // namespace qel::native
