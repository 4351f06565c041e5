/*
 * Hands out shader bytecode by key so that threads wanting the same key at once share one compile.
 * A lookup searches the tables in `State()` and then the key's file; on a miss the caller compiles
 * while holding a claim, and the store writes the file and then publishes, which fills the memory
 * table and wakes the waiters. A claim dropped without a store still publishes, with nothing. Keys
 * that were found or stored are also noted in the calling thread's innermost recording, if it has
 * one.
 */
#include "native_graphics/shaders/native_shader_cache.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/path_limits.h"

#include "native_graphics/cache/native_cache_directory.h"
#include "native_graphics/cache/native_cache_files.h"
#include "native_graphics/cache/native_cache_key.h"
#include "native_graphics/cache/native_cache_reader.h"
#include "native_graphics/shaders/native_shader_cache_file.h"

namespace qel::native {

// A claim's members are private, so this friend is how a lookup builds one that is held.
struct NativeShaderCacheAccess {
  static NativeShaderClaim Make(std::string key, std::unique_ptr<std::promise<NativeShaderBytes>> promise) {
    NativeShaderClaim claim;
    claim.key_ = std::move(key);
    claim.promise_ = std::move(promise);
    return claim;
  }
};

namespace {

// The lock guards the two maps, the override and the two path sets; the counters are atomics so
// they can be bumped without it. A claimed key sits in `in_progress` until its claim is published.
// Both maps are keyed by the digest's lower-case hex text.
struct CacheState {
  std::mutex lock;
  std::unordered_map<std::string, NativeShaderBytes> completed;
  std::unordered_map<std::string, std::shared_future<NativeShaderBytes>> in_progress;
  std::optional<std::string> identity_override;
  std::atomic<std::uint64_t> compiled{0};
  std::atomic<std::uint64_t> memory_hits{0};
  std::atomic<std::uint64_t> disk_hits{0};
  std::atomic<std::uint64_t> disk_stores{0};
  std::atomic<std::uint64_t> disk_rejects{0};
  std::atomic<std::uint64_t> unkeyed{0};
  std::atomic<std::uint64_t> waits{0};
  std::atomic<std::uint64_t> compile_ns{0};
  std::set<std::filesystem::path> reported;  // refused files already logged
  std::set<std::filesystem::path> unstored;  // files that could not be written, already logged
};

// Never destroyed: background compiles may still publish while the process
// runs its static destructors.
CacheState& State() {
  static CacheState* state = new CacheState;
  return *state;
}

// The innermost live recording of this thread, or null; being thread-local, it needs no lock.
thread_local NativeShaderKeyRecording* t_recording = nullptr;

// Once a run for each file, so a file that stays damaged does not flood the
// log.
bool FirstReportOf(std::set<std::filesystem::path> CacheState::*reported, const std::filesystem::path& path) {
  CacheState& state = State();
  std::lock_guard guard(state.lock);
  // `second` is true only when the path was not in the set yet, so testing and marking are one
  // step. The lock is released on return, before the caller logs.
  return (state.*reported).insert(path).second;
}

void ReportRefusedFile(const std::filesystem::path& path, const std::string& why) {
  if (!FirstReportOf(&CacheState::reported, path)) return;
  kuv::GetLogger("core")->warn("Native shader cache: refused {}: {}; its shader is compiled again", path.string(), why);
}

// What stands in the way of a file the cache could not write.
std::string WhyNotStored(const std::filesystem::path& path) {
  // Runs after a write has failed, only to word the log line. An error from `is_directory` reads
  // as false and leads on to the next check.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return "a folder stands in its place";
  std::filesystem::path temporary = path;
  temporary += ".tmp0000-0";  // as long as the writer's temporaries at least
  if (std::string problem = kuv::PathLengthProblem(temporary, kuv::PathUse::kFile); !problem.empty()) return problem;
  return "it could not be written";
}

void ReportUnstoredFile(const std::filesystem::path& path) {
  if (!FirstReportOf(&CacheState::unstored, path)) return;
  kuv::GetLogger("core")->warn("Native shader cache: cannot store {}: {}; its shader is compiled again at each start",
                               path.string(), WhyNotStored(path));
}

struct CacheFileRead {
  NativeShaderBytes bytes;  // set when the file can be used
  std::string refusal;      // why a file that exists was refused
  bool format_error = false;
};

// Has three outcomes: `bytes` set for a usable file, `refusal` set for one that was rejected, and
// neither for a file that is missing or cannot be read. Counting and logging are left to the
// callers.
CacheFileRead ReadAndCheck(const std::filesystem::path& path, const NativeDigest& key) {
  CacheFileRead read;
  std::error_code error;
  // The limit covers the whole file, header included: 16,777,216 bytes still pass, one more is
  // refused. When the size cannot be had, the read below settles the matter.
  if (const std::uintmax_t size = std::filesystem::file_size(path, error); !error && size > kNativeShaderCacheFileLimit) {
    read.refusal = fmt::format("it is {} bytes, over the limit of {}", size, kNativeShaderCacheFileLimit);
    return read;
  }
  // The limit is given again because the file may have grown since it was measured.
  std::optional<std::vector<std::uint8_t>> file = ReadWholeFile(path, kNativeShaderCacheFileLimit);
  if (!file) return read;
  try {
    read.bytes = std::make_shared<const std::vector<std::uint8_t>>(ParseNativeShaderCacheFile(*file, key));
  } catch (const NativeCacheFormatError& failure) {
    read.refusal = failure.what();
    read.format_error = true;
  }
  return read;
}

// Any file that cannot be used becomes a plain miss here, so damage costs a compile and not an
// error.
NativeShaderBytes ReadCacheFile(const NativeDigest& key) {
  const std::filesystem::path path = NativeShaderCachePath(key);
  if (path.empty()) return nullptr;
  CacheFileRead read = ReadAndCheck(path, key);
  if (read.bytes) {
    State().disk_hits.fetch_add(1, std::memory_order_relaxed);
    return std::move(read.bytes);
  }
  // Only a failed parse counts as a reject; an oversized file is logged below but not counted.
  if (read.format_error) State().disk_rejects.fetch_add(1, std::memory_order_relaxed);
  if (!read.refusal.empty()) ReportRefusedFile(path, read.refusal);
  return nullptr;
}

}  // namespace

// Repeats are kept: a key looked up twice during one recording appears twice.
void RecordNativeShaderKey(const NativeDigest& key) {
  if (t_recording != nullptr) t_recording->keys_.push_back(key);
}

// Recordings nest like a stack: the new one hides the outer one until it is destroyed, and its
// keys are not passed outwards. They must therefore end in reverse order, on the thread that began
// them.
NativeShaderKeyRecording::NativeShaderKeyRecording() : outer_(t_recording) { t_recording = this; }
NativeShaderKeyRecording::~NativeShaderKeyRecording() { t_recording = outer_; }

// Uses the same check as a lookup, so the two agree on a given file, but it ignores the memory
// table.
std::string CheckNativeShaderCacheFile(const NativeDigest& key) {
  const std::filesystem::path path = NativeShaderCachePath(key);
  if (path.empty()) return "the persistent cache is off";
  const CacheFileRead read = ReadAndCheck(path, key);
  if (read.bytes) return {};
  if (read.refusal.empty()) return path.string() + " is missing or cannot be read";
  ReportRefusedFile(path, read.refusal);
  return path.string() + " was refused: " + read.refusal;
}

// The order of the fields is part of the key. Changing it, or the leading tag, gives new keys, and
// files stored under the old ones are no longer found.
NativeDigest ComputeNativeShaderCacheKey(const NativeShaderKeyInputs& inputs) {
  NativeCacheKeyBuilder key("qel-native-shader-v1");
  key.Text(inputs.compiler_identity).Text(inputs.target).Text(inputs.entry).U32(inputs.flags);
  for (const NativeShaderMacro& macro : inputs.macros) key.Text(macro.name).Text(macro.value);
  key.Text(inputs.preprocessed);
  return key.Finish();
}

// Declared here by hand; the signature must stay equal to the definition in
// native_shader_compiler_identity.cpp.
std::string NativeShaderCompilerIdentityFromModule();

std::string NativeShaderCompilerIdentity() {
  {
    CacheState& state = State();
    std::lock_guard guard(state.lock);
    // Tested on each call, so an override takes effect even after the module's identity was
    // computed.
    if (state.identity_override) return *state.identity_override;
  }
  // The lock is already released, so querying the module does not hold up other users of the
  // cache. The language runs this initialiser once even when threads race to it.
  static const std::string identity = NativeShaderCompilerIdentityFromModule();
  return identity;
}

void SetNativeShaderCompilerIdentity(std::string identity) {
  CacheState& state = State();
  std::lock_guard guard(state.lock);
  state.identity_override = std::move(identity);
}

void ClearNativeShaderMemoryCache() {
  CacheState& state = State();
  std::lock_guard guard(state.lock);
  // Bytes already handed out live on through their shared pointers.
  state.completed.clear();
}

// The counters are loaded one after another, so while other threads work the figures may not
// belong to the same instant.
NativeShaderCacheStats ReadNativeShaderCacheStats() {
  const CacheState& state = State();
  NativeShaderCacheStats stats;
  stats.compiled = state.compiled.load(std::memory_order_relaxed);
  stats.memory_hits = state.memory_hits.load(std::memory_order_relaxed);
  stats.disk_hits = state.disk_hits.load(std::memory_order_relaxed);
  stats.disk_stores = state.disk_stores.load(std::memory_order_relaxed);
  stats.disk_rejects = state.disk_rejects.load(std::memory_order_relaxed);
  stats.unkeyed = state.unkeyed.load(std::memory_order_relaxed);
  stats.waits = state.waits.load(std::memory_order_relaxed);
  // Nanoseconds to milliseconds: 2,500,000 gives 2.5.
  stats.compile_ms = static_cast<double>(state.compile_ns.load(std::memory_order_relaxed)) / 1'000'000.0;
  return stats;
}

std::filesystem::path NativeShaderCachePath(const NativeDigest& key) {
  const std::filesystem::path directory = NativeShaderCacheDirectory();
  if (directory.empty()) return {};
  return directory / "shaders" / (HexLower(key) + ".dxbc");
}

// Moving empties the other claim's promise, so its destructor publishes nothing and the key has
// one owner.
NativeShaderClaim::NativeShaderClaim(NativeShaderClaim&& other) noexcept
    : key_(std::move(other.key_)), promise_(std::move(other.promise_)) {}

NativeShaderClaim& NativeShaderClaim::operator=(NativeShaderClaim&& other) noexcept {
  if (this != &other) {
    // A claim held here must end before it is overwritten. Otherwise its key would stay in
    // `in_progress` and its waiters would get a broken_promise exception.
    PublishNativeShaderResult(*this, nullptr);
    key_ = std::move(other.key_);
    promise_ = std::move(other.promise_);
  }
  return *this;
}

// Reached with the promise still set when, for example, a compile throws between lookup and store;
// after a publication this does nothing.
NativeShaderClaim::~NativeShaderClaim() { PublishNativeShaderResult(*this, nullptr); }

void PublishNativeShaderResult(NativeShaderClaim& claim, NativeShaderBytes bytes) {
  if (!claim.promise_) return;
  // Taking the promise out first leaves the claim unheld, so a second publication returns at the
  // check above.
  std::unique_ptr<std::promise<NativeShaderBytes>> promise = std::move(claim.promise_);
  CacheState& state = State();
  std::lock_guard guard(state.lock);
  // `emplace` keeps an entry that is already there. Filling this table and erasing the key below
  // happen under one lock, so no lookup can find the key in neither table and start a second
  // compile after a success.
  if (bytes && !bytes->empty()) state.completed.emplace(claim.key_, bytes);
  state.in_progress.erase(claim.key_);
  promise->set_value(std::move(bytes));
}

// A thread must not look up a key whose claim it still holds: it would wait for its own
// publication for ever.
NativeShaderLookup LookUpNativeShader(const NativeDigest& key) {
  CacheState& state = State();
  std::string key_text = HexLower(key);
  NativeShaderLookup lookup;
  std::optional<std::shared_future<NativeShaderBytes>> pending;
  {
    std::unique_lock guard(state.lock);
    if (const auto done = state.completed.find(key_text); done != state.completed.end()) {
      lookup.bytes = done->second;
      guard.unlock();
      RecordNativeShaderKey(key);
      state.memory_hits.fetch_add(1, std::memory_order_relaxed);
      lookup.source = NativeShaderLookupSource::Memory;
      return lookup;
    }
    if (const auto running = state.in_progress.find(key_text); running != state.in_progress.end()) {
      // A copy of the future, which stays valid after the publisher erases the map entry.
      pending = running->second;
    } else {
      auto promise = std::make_unique<std::promise<NativeShaderBytes>>();
      // Registered under the same lock as the failed searches, so just one thread gets the claim.
      state.in_progress.emplace(key_text, promise->get_future().share());
      lookup.claim = NativeShaderCacheAccess::Make(key_text, std::move(promise));
    }
  }
  if (pending) {
    // Waits with the lock released, since the publisher needs it to finish.
    NativeShaderBytes waited = pending->get();
    state.waits.fetch_add(1, std::memory_order_relaxed);
    if (waited && !waited->empty()) {
      RecordNativeShaderKey(key);
      state.memory_hits.fetch_add(1, std::memory_order_relaxed);
      lookup.bytes = std::move(waited);
      lookup.source = NativeShaderLookupSource::Waited;
      return lookup;
    }
  }
  // Reached by the claim's holder and by a waiter whose compile yielded nothing. That waiter has
  // no claim, so the publication below does nothing for it, and a miss here sends it back without
  // one.
  if (NativeShaderBytes file = ReadCacheFile(key)) {
    RecordNativeShaderKey(key);
    PublishNativeShaderResult(lookup.claim, file);
    lookup.bytes = std::move(file);
    lookup.source = NativeShaderLookupSource::Disk;
  }
  return lookup;
}

void StoreNativeShader(const NativeDigest& key, std::span<const std::uint8_t> bytecode, NativeShaderClaim& claim) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(bytecode.begin(), bytecode.end());
  // Recorded whatever becomes of the write below, so a recorded key does not prove that its file
  // exists.
  RecordNativeShaderKey(key);
  if (const std::filesystem::path path = NativeShaderCachePath(key); !path.empty()) {
    if (WriteFileAtomically(path, BuildNativeShaderCacheFile(key, bytecode))) {
      State().disk_stores.fetch_add(1, std::memory_order_relaxed);
    } else {
      ReportUnstoredFile(path);
    }
  }
  // Comes last, so waiters wake once the attempt to write is over. With an unheld claim the file
  // is still written, but the memory table is not filled.
  PublishNativeShaderResult(claim, std::move(bytes));
}

void CountNativeShaderCompile() { State().compiled.fetch_add(1, std::memory_order_relaxed); }
void AddNativeShaderCompileTime(std::uint64_t nanoseconds) {
  State().compile_ns.fetch_add(nanoseconds, std::memory_order_relaxed);
}
void CountNativeShaderUnkeyed() { State().unkeyed.fetch_add(1, std::memory_order_relaxed); }

}  // namespace qel::native
