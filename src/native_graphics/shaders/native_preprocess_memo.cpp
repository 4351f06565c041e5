/*
 * Serves preprocessed text from memory when request and includes are unchanged, and otherwise runs
 * the session and stores the result. A map holds the entries by key, and a list of pointers to
 * those keys gives their order of use; Find, Store and EraseLocked keep the two and the byte total
 * in step under one mutex. Includes are checked and text is preprocessed outside that mutex, so
 * other threads can change the table in between.
 */
#include "native_graphics/shaders/native_preprocess_memo.h"

#include <cstring>
#include <utility>

namespace qel::native {
namespace {

void AppendLength(std::string& key, std::uint64_t length) {
  key.append(reinterpret_cast<const char*>(&length), sizeof length);
}

void AppendField(std::string& key, const void* data, std::size_t size) {
  // The length keeps neighbours apart: "ab","c" and "a","bc" join to the same letters but differ
  // in their lengths. An empty view may have a null pointer, so only its length is written.
  AppendLength(key, size);
  if (size != 0) key.append(static_cast<const char*>(data), size);
}

// Length-prefixed, so no two different requests give the same key.
std::string MemoKey(const NativePreprocessRequest& request) {
  // Path characters are wider than a byte on Windows, so sizes are multiplied by the character
  // size.
  const auto& directory = request.include_directory.native();
  std::string key;
  key.reserve(request.source.size() + request.source_name.size() + 64 +
              directory.size() * sizeof(directory[0]));
  AppendField(key, request.source_name.data(), request.source_name.size());
  AppendField(key, directory.data(), directory.size() * sizeof(directory[0]));
  // The count fixes how many fields belong to macros. Their order counts as well: the same macros
  // in another order make another key.
  AppendLength(key, request.macros.size());
  for (const NativeShaderMacro& macro : request.macros) {
    AppendField(key, macro.name.data(), macro.name.size());
    AppendField(key, macro.value.data(), macro.value.size());
  }
  AppendField(key, request.source.data(), request.source.size());
  return key;
}

bool IncludesUnchanged(const std::filesystem::path& directory, std::span<const EffectIncludeFingerprint> includes) {
  for (const EffectIncludeFingerprint& include : includes) {
    if (!EffectIncludeUnchanged(directory, include)) return false;
  }
  return true;
}

// An include asked for twice with the same answer is checked once.
std::vector<EffectIncludeFingerprint> Distinct(std::vector<EffectIncludeFingerprint> includes) {
  // First-seen order is kept. Each include is compared with those already kept, so the cost grows
  // with the square of their number.
  std::vector<EffectIncludeFingerprint> distinct;
  for (EffectIncludeFingerprint& include : includes) {
    bool seen = false;
    for (const EffectIncludeFingerprint& kept : distinct) seen = seen || kept == include;
    if (!seen) distinct.push_back(std::move(include));
  }
  return distinct;
}

constexpr std::uint64_t kEntryOverhead = 128;

}  // namespace

NativePreprocessedText NativePreprocessMemo::Preprocess(const NativePreprocessRequest& request,
                                                        NativeShaderCompilerSession& session) {
  std::string key = MemoKey(request);
  // The shared pointer keeps the value alive while its includes are read, even if another thread
  // evicts the entry.
  if (const std::shared_ptr<const Value> found = Find(key)) {
    if (IncludesUnchanged(request.include_directory, found->includes)) {
      std::lock_guard guard(lock_);
      ++hits_;
      return found->text;
    }
    std::lock_guard guard(lock_);
    // A stale entry also counts as a miss below, so hits plus misses is the number of lookups
    // decided.
    ++stale_;
  }
  {
    std::lock_guard guard(lock_);
    ++misses_;
  }
  // Two threads that miss on one key both preprocess, and the later Store replaces the earlier
  // entry.
  NativePreprocessOutput output = session.Preprocess(std::string(request.source));
  // A failure leaves a stale entry in place; it is checked again at the next request.
  if (!output.text) return nullptr;
  auto value = std::make_shared<Value>();
  value->text = std::make_shared<const std::string>(std::move(*output.text));
  value->includes = Distinct(std::move(output.includes));
  // The key holds the whole source and is charged too: 1 MiB of source giving 2 MiB of text costs
  // a little over 3 MiB, so ten such entries fit in the default 32 MiB.
  value->bytes = kEntryOverhead + key.size() + value->text->size();
  for (const EffectIncludeFingerprint& include : value->includes) {
    value->bytes += sizeof include + include.name.size();
  }
  NativePreprocessedText text = value->text;
  Store(key, std::move(value));
  return text;
}

std::shared_ptr<const NativePreprocessMemo::Value> NativePreprocessMemo::Find(const std::string& key) {
  std::lock_guard guard(lock_);
  const auto slot = slots_.find(key);
  if (slot == slots_.end()) return nullptr;
  // splice moves the list node without invalidating the iterator kept in the slot.
  recency_.splice(recency_.begin(), recency_, slot->second.recency);
  return slot->second.value;
}

void NativePreprocessMemo::Store(const std::string& key, std::shared_ptr<const Value> value) {
  std::lock_guard guard(lock_);
  // The old entry goes first; emplace would otherwise keep it while its bytes were counted twice.
  if (const auto old = slots_.find(key); old != slots_.end()) EraseLocked(old);
  // Tested before evicting, so a value too large for the memo does not empty it. It also means the
  // loop below ends with room, at the latest when the list is empty.
  if (value->bytes > limits_.bytes || limits_.entries == 0) return;
  while (!recency_.empty() && (slots_.size() >= limits_.entries || bytes_ + value->bytes > limits_.bytes)) {
    EraseLocked(slots_.find(*recency_.back()));
  }
  bytes_ += value->bytes;
  const auto [slot, inserted] = slots_.emplace(key, Slot{std::move(value), {}});
  // Map nodes stay put on rehash, so the key's address holds until the entry is erased.
  recency_.push_front(&slot->first);
  slot->second.recency = recency_.begin();
}

// The caller holds lock_. The slot goes last because the byte count and list position are read
// from it.
void NativePreprocessMemo::EraseLocked(std::unordered_map<std::string, Slot>::iterator slot) {
  bytes_ -= slot->second.value->bytes;
  recency_.erase(slot->second.recency);
  slots_.erase(slot);
}

// The counters go on; texts already handed out live as long as their holders.
void NativePreprocessMemo::Clear() {
  std::lock_guard guard(lock_);
  slots_.clear();
  recency_.clear();
  bytes_ = 0;
}

NativePreprocessMemoStats NativePreprocessMemo::Stats() const {
  std::lock_guard guard(lock_);
  return {hits_, misses_, stale_, slots_.size(), bytes_};
}

// Built on the first call with the default limits; C++ runs that initialisation once even if
// threads race to it.
NativePreprocessMemo& SharedNativePreprocessMemo() {
  // Never destroyed: background compiles may still preprocess while the
  // process runs its static destructors.
  static NativePreprocessMemo* memo = new NativePreprocessMemo;
  return *memo;
}

}  // namespace qel::native
