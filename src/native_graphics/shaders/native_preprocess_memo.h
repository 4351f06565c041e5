#pragma once

// Preprocessed effect texts of this run, by everything the preprocessor is
// given: the source text, its name, the include folder and the macros. An
// entry is reused only while every include it asked for still finds the
// same bytes, so an edited, added or removed include is seen; a reuse costs
// a read and a hash of each include instead of a preprocessing. Bounded in
// entries and bytes (least recently used go first). Any thread; one leaf
// mutex, never held while preprocessing or reading files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "native_graphics/shaders/native_effect_includes.h"
#include "native_graphics/shaders/native_shader_compiler_seam.h"
#include "native_graphics/shaders/native_shader_macro.h"

namespace qel::native {

struct NativePreprocessRequest {
  std::string_view source;
  std::string_view source_name;
  std::filesystem::path include_directory;
  std::span<const NativeShaderMacro> macros;
};

struct NativePreprocessMemoLimits {
  std::size_t entries = 512;
  std::uint64_t bytes = 32ull << 20;
};

struct NativePreprocessMemoStats {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t stale = 0;  // found, but an include had changed
  std::size_t entries = 0;
  std::uint64_t bytes = 0;
};

using NativePreprocessedText = std::shared_ptr<const std::string>;

class NativePreprocessMemo final {
 public:
  explicit NativePreprocessMemo(NativePreprocessMemoLimits limits = {}) : limits_(limits) {}

  // The text the preprocessor gives for the request: the stored one when its
  // includes are unchanged, else `session`'s, stored when it gives text.
  // Null when preprocessing fails (failures are not stored).
  NativePreprocessedText Preprocess(const NativePreprocessRequest& request, NativeShaderCompilerSession& session);

  void Clear();
  NativePreprocessMemoStats Stats() const;

 private:
  struct Value {
    NativePreprocessedText text;
    std::vector<EffectIncludeFingerprint> includes;
    std::uint64_t bytes = 0;
  };
  struct Slot {
    std::shared_ptr<const Value> value;
    std::list<const std::string*>::iterator recency;
  };

  std::shared_ptr<const Value> Find(const std::string& key);
  void Store(const std::string& key, std::shared_ptr<const Value> value);
  void EraseLocked(std::unordered_map<std::string, Slot>::iterator slot);

  const NativePreprocessMemoLimits limits_;
  mutable std::mutex lock_;
  std::unordered_map<std::string, Slot> slots_;
  std::list<const std::string*> recency_;  // most recent first; points at the slots' keys
  std::uint64_t bytes_ = 0;
  std::uint64_t hits_ = 0;
  std::uint64_t misses_ = 0;
  std::uint64_t stale_ = 0;
};

// The memo every effect compilation shares.
NativePreprocessMemo& SharedNativePreprocessMemo();

}  // namespace qel::native
