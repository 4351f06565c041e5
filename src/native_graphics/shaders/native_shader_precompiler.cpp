/*
 * Runs the shader pass on a small group of threads. Start launches one thread that scans and then
 * works, plus workers that wait. Scan hashes the inputs into a digest and either ends the pass as
 * skipped or publishes a job list under mutex_. Workers claim jobs by index and compile them
 * unlocked, and the last one out writes the key list and the stamp if nothing failed. Whatever the
 * route, the pass ends in Finish, which takes effect once and fixes the final status.
 */
#include "native_graphics/shaders/native_shader_precompiler.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/path_limits.h"
#include "native_graphics/cache/native_cache_files.h"
#include "native_graphics/cache/native_first_use_log.h"
#include "native_graphics/cache/native_sha256.h"
#include "native_graphics/shaders/native_effect_container.h"
#include "native_graphics/shaders/native_shader_asset.h"

namespace qel::native {
namespace {

// The array also holds a terminating zero, so users copy or compare exactly 8 bytes. A stamp is
// this magic and the digest: 8 + 32 = 40 bytes.
constexpr char kStampMagic[] = "QELPREC1";
constexpr std::uint64_t kStampReadLimit = 4096;
// The pass's key list: magic, the stamp's digest, a u64 count, the keys.
constexpr char kKeysMagic[] = "QELPKEY1";
constexpr std::uint64_t kKeysHeader = 8 + 32 + 8;
// Room for the 48-byte header and 524,286 keys of 32 bytes.
constexpr std::uint64_t kKeysReadLimit = 16u * 1024u * 1024u;
constexpr std::uint32_t kMaxWorkers = 16;
// A cache write lasts milliseconds: a temporary this old belongs to no
// write in progress, in this process or another.
constexpr std::chrono::seconds kStaleTemporaryAge{600};

// The steady clock keeps elapsed times right when the system time is changed during a pass.
std::int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Each field is its length as a little-endian u64, then its bytes.
void HashField(Sha256& hash, const void* bytes, std::size_t length) {
  // The length prefix keeps field borders in the hash: without it "ab" then "c" would hash like
  // "a" then "bc". A length of 300 (0x012C) gives the bytes 2C 01 and six zeros.
  std::uint8_t prefix[8];
  for (int i = 0; i < 8; ++i) prefix[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> (8 * i));
  hash.Update(prefix, sizeof(prefix));
  hash.Update(bytes, length);
}

void HashField(Sha256& hash, const std::string& text) { HashField(hash, text.data(), text.size()); }

std::vector<std::uint8_t> BuildKeyList(const NativeDigest& digest, std::vector<NativeDigest> keys) {
  // Entries can rely on the same cache file, and workers finish in varying order. Sorting and
  // dropping duplicates makes the list depend only on the set of keys: A, B, A is stored as two
  // keys, 48 + 64 = 112 bytes.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::uint8_t> bytes(kKeysMagic, kKeysMagic + 8);
  bytes.insert(bytes.end(), digest.begin(), digest.end());
  const std::uint64_t count = keys.size();
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  for (const NativeDigest& key : keys) bytes.insert(bytes.end(), key.begin(), key.end());
  return bytes;
}

// The keys of a list written for this digest; none when the list is not one.
std::optional<std::vector<NativeDigest>> ParseKeyList(const std::vector<std::uint8_t>& bytes,
                                                      const NativeDigest& digest) {
  // The size test comes first, so the comparisons and the count below stay inside the buffer. The
  // digest ties the list to one stamp; a list left by another build or set of files is refused.
  if (bytes.size() < kKeysHeader || !std::equal(kKeysMagic, kKeysMagic + 8, bytes.begin()) ||
      !std::equal(digest.begin(), digest.end(), bytes.begin() + 8)) {
    return std::nullopt;
  }
  std::uint64_t count = 0;
  for (int i = 0; i < 8; ++i) count |= static_cast<std::uint64_t>(bytes[40 + i]) << (8 * i);
  const std::uint64_t body = bytes.size() - kKeysHeader;
  // The division guards the multiplication against overflow. With an empty body, a damaged count
  // of 2^59 times 32 would wrap to 0 and look right. The second test refuses a body that is cut
  // short or has extra bytes.
  if (count > body / 32 || count * 32 != body) return std::nullopt;
  std::vector<NativeDigest> keys(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(kKeysHeader + 32 * i), 32, keys[i].begin());
  }
  return keys;
}

}  // namespace

std::string_view NativeShaderPrecompileStateName(std::uint32_t state) {
  // Indexed by the enum's values, so a new state must be added here at the same position.
  static constexpr std::string_view kNames[] = {"idle", "skipped", "running", "finished", "stopped"};
  return state < std::size(kNames) ? kNames[state] : std::string_view("?");
}

// Automatic choice: 1 hardware thread gives 0, raised to 1; 6 give 3; 16 give 8, lowered to 4. An
// explicit option is passed on as it is, and Start caps it.
std::uint32_t ShaderPrecompileWorkerCount(std::int32_t option, std::uint32_t hardware_threads) {
  if (option > 0) return static_cast<std::uint32_t>(option);
  return std::clamp<std::uint32_t>(hardware_threads / 2, 1, 4);
}

std::optional<NativeShaderPrecompileConfig> MakeShaderPrecompileConfig(std::int32_t option,
                                                                      const std::filesystem::path& game_folder,
                                                                      std::filesystem::path cache_directory,
                                                                      std::string build_version,
                                                                      std::uint32_t hardware_threads) {
  // An empty cache directory does not stop the request here; Scan turns it into a skipped pass, so
  // the reason shows in the status.
  if (option == 0 || game_folder.empty()) return std::nullopt;
  NativeShaderPrecompileConfig config;
  config.game_folder = game_folder;
  config.cache_directory = std::move(cache_directory);
  config.build_version = std::move(build_version);
  config.worker_count = ShaderPrecompileWorkerCount(option, hardware_threads);
  return config;
}

std::string ShaderPrecompileStartLine(const NativeShaderPrecompileConfig& config) {
  return fmt::format("Native shader precompile: starting on {} threads for {}", config.worker_count,
                     config.game_folder.string());
}

// The message and its "; " appear only when there is one. A pass without failures reads "finished
// in 1532 ms; effects=3 entries=12 done=12 failed=0 compiles=20".
std::string ShaderPrecompileOutcomeLine(const NativeShaderPrecompileStatus& status) {
  return fmt::format("Native shader precompile: {} in {:.0f} ms; effects={} entries={} done={} failed={} compiles={}{}{}",
                     NativeShaderPrecompileStateName(status.state), status.elapsed, status.effects, status.entries,
                     status.done, status.failed, status.compiles, status.message.empty() ? "" : "; ",
                     status.message);
}

std::filesystem::path GuestEffectPath(const std::filesystem::path& game_folder) {
  return game_folder / "Shader" / "guest.fx";
}

NativeShaderPrecompiler::NativeShaderPrecompiler(NativeShaderPrecompileServices services)
    : services_(std::move(services)) {}

NativeShaderPrecompiler::~NativeShaderPrecompiler() {
  // Waits for a stop the bridge's shutdown runs on another thread.
  bridge_user_.Release();
  // The pass's threads use this object through a captured pointer, so they are joined before its
  // members are destroyed.
  Stop();
}

void NativeShaderPrecompiler::Start(NativeShaderPrecompileConfig config) {
  std::unique_lock lock(mutex_);
  if (started_) return;
  started_ = true;
  config_ = std::move(config);
  // At least one thread is needed, since the scanning thread counts as the first worker. An option
  // of 64 runs 16 threads.
  config_.worker_count = std::clamp<std::uint32_t>(config_.worker_count, 1, kMaxWorkers);
  status_.state = kPrecompileRunning;
  start_ns_ = NowNanoseconds();
  // The services' counter may already stand above zero. The status reports the difference, so only
  // compiles counted since this point appear.
  compiles_at_start_ = services_.compile_count ? services_.compile_count() : 0;
  try {
    bridge_user_ = NativeBridgeUser("shader precompile", [this] { Stop(); });
    // The lock is held until all threads are in threads_, so a Stop on another thread cannot take
    // a half-filled list. config_ is set before the first thread starts, because Scan reads it
    // without the lock.
    threads_.emplace_back([this] { ScanThenWork(); });
    for (std::uint32_t i = 1; i < config_.worker_count; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::exception& error) {
    // Set before Finish so that the completion callback is not run for a pass that could not
    // start. Threads already created stay in threads_ for Stop to join.
    stop_requested_.exchange(true);
    Finish(lock, kPrecompileStopped, std::string("cannot start: ") + error.what());
  }
}

NativeShaderPrecompileStatus NativeShaderPrecompiler::Status() const {
  std::lock_guard lock(mutex_);
  NativeShaderPrecompileStatus status = status_;
  // Finish stores the last values of these two fields; until then they are worked out for the
  // returned copy only.
  if (status.state == kPrecompileRunning) {
    status.elapsed = ElapsedLocked();
    status.compiles = (services_.compile_count ? services_.compile_count() : 0) - compiles_at_start_;
  }
  return status;
}

void NativeShaderPrecompiler::Stop() {
  // Set before joining, so that each worker leaves its loop after the job it is on instead of
  // claiming another.
  stop_requested_.exchange(true);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    jobs_ready_changed_.notify_all();
    // Swapping under the lock gives each thread to one caller, so concurrent Stops do not join the
    // same thread twice. The joins then run unlocked, because workers need mutex_ to record their
    // results and leave.
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) {
    if (!thread.joinable()) continue;
    // A completion callback that stops the pass cannot join its own thread.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  std::unique_lock lock(mutex_);
  // Has no effect when the last worker has already finished the pass; a finished or skipped status
  // is kept.
  if (started_) Finish(lock, kPrecompileStopped, "stopped");
}

void NativeShaderPrecompiler::Wait() {
  std::unique_lock lock(mutex_);
  if (!started_) return;
  // Waits for the final status, not for the completion callback, which may still be running when
  // this returns.
  status_changed_.wait(lock, [this] { return final_; });
}

void NativeShaderPrecompiler::ScanThenWork() {
  // Work calls enter_thread again on this thread, so the service must tolerate a second call.
  if (services_.enter_thread) services_.enter_thread();
  SetNativeFirstUseBackgroundThread(true);
  Scan();
  Work();
}

void NativeShaderPrecompiler::Scan() {
  try {
    // Exceptions carry the reason out of the scan: the handler at the end records it as the
    // message of a skipped pass.
    if (config_.cache_directory.empty()) throw std::runtime_error("no persistent cache");
    RemoveStaleCacheTemporaries();
    const std::filesystem::path folder = config_.game_folder / "Shader";
    // A path the system cannot take fails with an error naming another cause.
    if (const std::string problem = kuv::PathLengthProblem(folder, kuv::PathUse::kFolder); !problem.empty()) {
      throw std::runtime_error("cannot list " + folder.string() + ": " + problem);
    }
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::directory_entry& item : std::filesystem::directory_iterator(folder)) {
      // The comparison is exact, so a file ending in ".DXSL" is not picked up.
      if (item.path().extension() != ".dxsl") continue;
      if (item.is_regular_file()) {
        files.push_back(item.path());
      } else if (const std::string problem = kuv::PathLengthProblem(item.path(), kuv::PathUse::kFile);
                 !problem.empty()) {
        throw std::runtime_error("cannot read " + item.path().string() + ": " + problem);
      }
    }
    // Directory order is unspecified. Sorting gives the same digest for the same files on each
    // start, and a stable job order.
    std::sort(files.begin(), files.end());
    if (files.empty()) throw std::runtime_error("no .dxsl effects in " + folder.string());

    const std::filesystem::path guest_effect = GuestEffectPath(config_.game_folder);
    Sha256 hash;
    HashField(hash, std::string("qel-shader-precompile-v1"));
    HashField(hash, config_.build_version);
    HashField(hash, services_.compiler_identity ? services_.compiler_identity() : std::string());
    HashField(hash, guest_effect.string());
    // Kept so that the bytes parsed below are the very bytes that were hashed, even if a file
    // changes in between. contents[i] belongs to files[i].
    std::vector<std::vector<std::uint8_t>> contents;
    for (const std::filesystem::path& file : files) {
      std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(file, kShaderAssetSizeLimit);
      if (!bytes) throw std::runtime_error("cannot read " + file.string());
      HashField(hash, file.filename().string());
      HashField(hash, bytes->data(), bytes->size());
      contents.push_back(std::move(*bytes));
    }
    // Optional: without the file no field is added, so adding or removing it changes the digest
    // just as editing it does.
    if (const auto common = ReadWholeFile(folder / "Common.fx", kShaderAssetSizeLimit)) {
      HashField(hash, common->data(), common->size());
    }
    NativeDigest digest{};
    hash.Finish(digest);
    std::vector<std::uint8_t> expected(kStampMagic, kStampMagic + 8);
    expected.insert(expected.end(), digest.begin(), digest.end());
    const std::filesystem::path stamp = config_.cache_directory / "shaders" / "precompile.stamp";
    const std::filesystem::path keys = config_.cache_directory / "shaders" / "precompile.keys";

    // A stamp alone is not enough: a file of the pass damaged since would
    // be compiled again at its first use, the stall the pass is there to
    // prevent.
    if (const auto existing = ReadWholeFile(stamp, kStampReadLimit); existing && *existing == expected) {
      const std::string cold = WhyPassIsCold(keys, digest);
      if (cold.empty()) {
        // No jobs are published on this route. The waiting workers wake because Finish makes the
        // status final, and they leave without compiling.
        std::unique_lock lock(mutex_);
        Finish(lock, kPrecompileSkipped, "warm: the cache holds this build's pass");
        return;
      }
      kuv::GetLogger("core")->info("Native shader precompile: the stamp matches, but {}; the pass runs again", cold);
    }

    // A file that does not parse is a failure of the pass: its effects were
    // never cached, so no stamp may say they were.
    std::vector<Effect> effects;
    std::uint32_t unparsed = 0;
    std::string first_failure;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Caught per file, so one bad file does not keep the others from being compiled. The count
      // becomes the starting value of status_.failed, which is what keeps the stamp from being
      // written.
      try {
        effects.push_back(ParseShaderEffect(DecodeShaderAsset(contents[i])));
      } catch (const std::exception& error) {
        ++unparsed;
        if (first_failure.empty()) first_failure = files[i].filename().string() + ": " + error.what();
      }
    }

    std::lock_guard lock(mutex_);
    effects_ = std::move(effects);
    // Flattens the effects into one list of (effect, entry) pairs. Two effects with 3 and 2
    // entries give (0,0), (0,1), (0,2), (1,0), (1,1). Neither effects_ nor jobs_ changes after
    // this block, which lets workers read them without the lock.
    for (std::size_t e = 0; e < effects_.size(); ++e) {
      for (std::size_t i = 0; i < effects_[e].entries.size(); ++i) jobs_.emplace_back(e, i);
    }
    guest_effect_path_ = guest_effect;
    stamp_path_ = stamp;
    expected_stamp_ = std::move(expected);
    keys_path_ = keys;
    stamp_digest_ = digest;
    status_.effects = static_cast<std::uint32_t>(effects_.size());
    status_.entries = static_cast<std::uint32_t>(jobs_.size());
    status_.failed = unparsed;
    if (status_.message.empty()) status_.message = first_failure;
    jobs_ready_ = true;
    jobs_ready_changed_.notify_all();
  } catch (const std::exception& error) {
    std::unique_lock lock(mutex_);
    Finish(lock, kPrecompileSkipped, error.what());
  }
}

void NativeShaderPrecompiler::RemoveStaleCacheTemporaries() const {
  for (const std::filesystem::path& folder : {config_.cache_directory, config_.cache_directory / "shaders"}) {
    if (const std::size_t removed = RemoveStaleAtomicWriteTemporaries(folder, kStaleTemporaryAge); removed > 0) {
      kuv::GetLogger("core")->info(
          "Native shader precompile: removed {} temporary files that stopped writes left in {}", removed,
          folder.string());
    }
  }
}

void NativeShaderPrecompiler::Work() {
  if (services_.enter_thread) services_.enter_thread();
  SetNativeFirstUseBackgroundThread(true);
  std::unique_lock lock(mutex_);
  // Scan ends by setting one of these two flags. A stop requested during the scan is therefore
  // noticed here only once the scan is over.
  jobs_ready_changed_.wait(lock, [this] { return jobs_ready_ || final_; });
  if (final_) return;
  while (!final_ && next_job_ < jobs_.size()) {
    if (stop_requested_.load()) break;
    // The index is claimed and counted as active under the lock, so no two workers get the same
    // job. The lock is then dropped, or compiles would run one at a time.
    const std::size_t job = static_cast<std::size_t>(next_job_++);
    ++active_jobs_;
    lock.unlock();
    std::string failure;
    std::vector<NativeDigest> keys;
    // A failed job is recorded and the pass goes on; an exception leaving the thread function
    // would end the process.
    try {
      keys = PrecompileJob(job);
    } catch (const std::exception& error) {
      failure = effects_[jobs_[job].first].entries[jobs_[job].second].name + ": " + error.what();
    } catch (...) {
      failure = effects_[jobs_[job].first].entries[jobs_[job].second].name + ": unknown error";
    }
    lock.lock();
    pass_keys_.insert(pass_keys_.end(), keys.begin(), keys.end());
    --active_jobs_;
    ++status_.done;
    if (!failure.empty()) {
      ++status_.failed;
      if (status_.message.empty()) status_.message = std::move(failure);
    }
  }
  // Only the last worker out closes the pass; while a job is active, its worker will come here
  // later. finalized_ is set before the lock is dropped for the file writes, so a worker arriving
  // meanwhile returns.
  if (final_ || finalized_ || active_jobs_ != 0) return;
  finalized_ = true;
  // done counts failed jobs too. Of 5 jobs with 1 failure, done is 5: the pass is complete and
  // reported as finished, but it is not clean and leaves no new stamp.
  const bool complete = status_.done == jobs_.size();
  const bool clean = complete && status_.failed == 0;
  std::vector<NativeDigest> pass_keys = std::move(pass_keys_);
  lock.unlock();
  if (clean) {
    std::error_code ignored;
    std::filesystem::create_directories(stamp_path_.parent_path(), ignored);
    // The list first: a stamp without its list is never warm.
    if (!WriteFileAtomically(keys_path_, BuildKeyList(stamp_digest_, std::move(pass_keys))) ||
        !WriteFileAtomically(stamp_path_, expected_stamp_)) {
      kuv::GetLogger("core")->warn("Native shader precompile: cannot write {}; the next start repeats the pass",
                                   stamp_path_.string());
    }
  }
  lock.lock();
  Finish(lock, complete ? kPrecompileFinished : kPrecompileStopped, complete ? "" : "stopped");
}

std::vector<NativeDigest> NativeShaderPrecompiler::PrecompileJob(std::size_t job) {
  const Effect& effect = effects_[jobs_[job].first];
  const GuestShaderEntry& entry = effect.entries[jobs_[job].second];
  // Without a compiler each job fails by itself, so the pass still ends through the normal route.
  if (!services_.compile_entry) throw std::runtime_error("no shader compiler");
  return services_.compile_entry(effect, entry, guest_effect_path_);
}

std::string NativeShaderPrecompiler::WhyPassIsCold(const std::filesystem::path& list, const NativeDigest& digest) const {
  const std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(list, kKeysReadLimit);
  // A list that cannot be read, belongs to another digest or has the wrong length ends up as no
  // keys. The first unusable cache file is enough to answer cold, so the loop stops there.
  const std::optional<std::vector<NativeDigest>> keys = bytes ? ParseKeyList(*bytes, digest) : std::nullopt;
  if (!keys) return "its list of the pass's files, " + list.string() + ", is missing or damaged";
  if (!services_.check_cache_file) return {};
  for (const NativeDigest& key : *keys) {
    if (std::string why = services_.check_cache_file(key); !why.empty()) return why;
  }
  return {};
}

void NativeShaderPrecompiler::Finish(std::unique_lock<std::mutex>& lock, std::uint32_t state, std::string message) {
  // The first caller decides the outcome. The lock must be held on entry; it comes back released,
  // except on this early return, where it is still held.
  if (final_) return;
  final_ = true;
  status_.state = state;
  // An earlier message, such as the first failed entry, is kept over "stopped".
  if (!message.empty() && status_.message.empty()) status_.message = std::move(message);
  status_.elapsed = ElapsedLocked();
  status_.compiles = (services_.compile_count ? services_.compile_count() : 0) - compiles_at_start_;
  const NativeShaderPrecompileStatus status = status_;
  // Decided with the status, so that whoever saw it final also knows the
  // callback will run.
  const auto on_complete = stop_requested_.load() ? nullptr : config_.on_complete;
  // Wakes callers of Wait and also workers still waiting for jobs that will not come.
  status_changed_.notify_all();
  jobs_ready_changed_.notify_all();
  // Released before logging and the callback, so the callback can call Status or Stop without
  // deadlocking. Both use the copy taken above.
  lock.unlock();

  if (NativeFirstUseLog& log = NativeFirstUseLog::Instance(); log.Enabled()) {
    log.Record(NativeFirstUseKind::Precompile, status.elapsed, std::string(NativeShaderPrecompileStateName(state)),
               "effects=" + std::to_string(status.effects) + " entries=" + std::to_string(status.entries) +
                   " done=" + std::to_string(status.done) + " failed=" + std::to_string(status.failed) +
                   " compiles=" + std::to_string(status.compiles) + " " + status.message);
  }
  if (on_complete) on_complete(status);
}

double NativeShaderPrecompiler::ElapsedLocked() const {
  // Nanoseconds to milliseconds: 1,500,000,000 becomes 1500.0.
  return static_cast<double>(NowNanoseconds() - start_ns_) / 1'000'000.0;
}

}  // namespace qel::native
