#pragma once

// The shader cache: compiled bytecode by key, in memory for the run, merged
// across threads that want the same key at once, and in one file per key in
// the persistent cache folder. Any thread; one leaf mutex, never held while
// waiting, hashing, reading, writing or compiling.

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "native_graphics/cache/native_sha256.h"
#include "native_graphics/shaders/native_shader_macro.h"

namespace qel::native {

using NativeShaderBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct NativeShaderKeyInputs {
  std::string_view compiler_identity;
  std::string_view target;
  std::string_view entry;  // the compile entry name
  std::uint32_t flags = 0;
  std::span<const NativeShaderMacro> macros;
  std::string_view preprocessed;
};

NativeDigest ComputeNativeShaderCacheKey(const NativeShaderKeyInputs& inputs);

struct NativeShaderCacheStats {
  std::uint64_t compiled = 0;
  std::uint64_t memory_hits = 0;
  std::uint64_t disk_hits = 0;
  std::uint64_t disk_stores = 0;
  std::uint64_t disk_rejects = 0;
  std::uint64_t unkeyed = 0;
  std::uint64_t waits = 0;
  double compile_ms = 0.0;
};

// "major.minor.build.revision|size" of the loaded d3dcompiler_47.dll, computed
// once, unless an override was set.
std::string NativeShaderCompilerIdentity();
// For runs that must key their shaders by a fixed identity; the program
// keeps the loaded module's.
void SetNativeShaderCompilerIdentity(std::string identity);
// Empties the completed table only: claims, counters and files stay.
void ClearNativeShaderMemoryCache();
NativeShaderCacheStats ReadNativeShaderCacheStats();
// Empty when the persistent caches are off.
std::filesystem::path NativeShaderCachePath(const NativeDigest& key);

// A thread's claim to compile one key. Ends at most once: by publication,
// or with an empty result when dropped, so that waiters never wait for ever.
class NativeShaderClaim final {
 public:
  NativeShaderClaim() = default;
  NativeShaderClaim(NativeShaderClaim&& other) noexcept;
  NativeShaderClaim& operator=(NativeShaderClaim&& other) noexcept;
  NativeShaderClaim(const NativeShaderClaim&) = delete;
  NativeShaderClaim& operator=(const NativeShaderClaim&) = delete;
  ~NativeShaderClaim();

  bool Held() const { return promise_ != nullptr; }

 private:
  friend struct NativeShaderCacheAccess;
  friend void PublishNativeShaderResult(NativeShaderClaim& claim, NativeShaderBytes bytes);

  std::string key_;
  std::unique_ptr<std::promise<NativeShaderBytes>> promise_;
};

// Does nothing when the claim is not held; an empty `bytes` wakes the
// waiters without completing the key.
void PublishNativeShaderResult(NativeShaderClaim& claim, NativeShaderBytes bytes);

enum class NativeShaderLookupSource : std::uint8_t { Memory, Waited, Disk, Miss };

struct NativeShaderLookup {
  NativeShaderLookupSource source = NativeShaderLookupSource::Miss;
  NativeShaderBytes bytes;  // set unless a miss
  NativeShaderClaim claim;  // held on a miss unless another thread's claim failed
};

// Memory, then a compilation in progress (waited for), then the file. A
// hit from the file is already published under the claim.
NativeShaderLookup LookUpNativeShader(const NativeDigest& key);
// After a successful keyed compile: writes the file (a failed write is
// ignored) and publishes under the claim.
void StoreNativeShader(const NativeDigest& key, std::span<const std::uint8_t> bytecode, NativeShaderClaim& claim);

// Why the cache file of the key cannot be used: "it is missing or cannot be
// read", its size over the limit, or the check it failed; empty when it can.
// Counts nothing; a refused file is logged as at a lookup, once a run.
std::string CheckNativeShaderCacheFile(const NativeDigest& key);

// While it lives, collects the keys whose bytecode this thread's lookups
// found or its stores wrote: the cache files a compile relied on. Any
// thread, one at a time on each.
class NativeShaderKeyRecording final {
 public:
  NativeShaderKeyRecording();
  ~NativeShaderKeyRecording();
  NativeShaderKeyRecording(const NativeShaderKeyRecording&) = delete;
  NativeShaderKeyRecording& operator=(const NativeShaderKeyRecording&) = delete;

  std::vector<NativeDigest> Take() { return std::move(keys_); }

 private:
  friend void RecordNativeShaderKey(const NativeDigest& key);

  std::vector<NativeDigest> keys_;
  NativeShaderKeyRecording* outer_;
};

void CountNativeShaderCompile();
void AddNativeShaderCompileTime(std::uint64_t nanoseconds);
void CountNativeShaderUnkeyed();

}  // namespace qel::native
