#pragma once

// A copy-on-write vector for tables that the guest threads publish to other
// threads: a copy is one reference-count increment and an immutable
// snapshot; a change copies only the spine (the chunk-pointer list) and the
// one chunk it touches, so unchanged chunks stay shared between versions.
//
// No locks inside: one thread changes a handle at a time (under its owner's
// lock) and hands out copies; readers keep their own copies. A spine or
// chunk held by more than one owner is never modified, only copied first.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace qel::native {

// Key of a shared record: its first field, the guest address of what it
// describes. Records name it `address` or `object`; other records specialise
// this with a static Get. A record without one is kept in append order only.
template <typename R>
struct NativeSharedRecordKey {};

namespace detail {
template <typename R>
concept HasAddressField = requires(const R& record) {
  record.address;
};
template <typename R>
concept HasObjectField = requires(const R& record) {
  record.object;
};
}  // namespace detail

template <detail::HasAddressField R>
struct NativeSharedRecordKey<R> {
  static std::uint32_t Get(const R& record) { return record.address; }
};

template <detail::HasObjectField R>
requires(!detail::HasAddressField<R>) struct NativeSharedRecordKey<R> {
  static std::uint32_t Get(const R& record) { return record.object; }
};

namespace detail {

template <typename T>
struct SharedVectorTraits {
  static constexpr bool kKeyed = false;
  using Key = std::uint32_t;  // unused: the keyed operations are not offered
};

template <typename V>
struct SharedVectorTraits<std::pair<std::uint32_t, V>> {
  static constexpr bool kKeyed = true;
  using Key = std::uint32_t;
  static const Key& KeyOf(const std::pair<std::uint32_t, V>& element) { return element.first; }
};

template <typename V>
struct SharedVectorTraits<std::pair<std::uint64_t, V>> {
  static constexpr bool kKeyed = true;
  using Key = std::uint64_t;
  static const Key& KeyOf(const std::pair<std::uint64_t, V>& element) { return element.first; }
};

// The words compare lexicographically from word 0, unsigned.
template <std::size_t kWords, typename V>
struct SharedVectorTraits<std::pair<std::array<std::uint64_t, kWords>, V>> {
  static constexpr bool kKeyed = true;
  using Key = std::array<std::uint64_t, kWords>;
  static const Key& KeyOf(const std::pair<Key, V>& element) { return element.first; }
};

template <typename R>
struct SharedVectorTraits<std::shared_ptr<const R>> {
  static constexpr bool kKeyed = requires(const R& record) {
    { NativeSharedRecordKey<R>::Get(record) } -> std::convertible_to<std::uint32_t>;
  };
  using Key = std::uint32_t;
  static Key KeyOf(const std::shared_ptr<const R>& element) { return NativeSharedRecordKey<R>::Get(*element); }
};

// Diff tells versions of an element apart by the object it points to.
template <typename T>
const void* SharedVectorIdentity(const T& element) {
  if constexpr (requires { element.second.get(); }) {
    return element.second.get();
  } else {
    return element.get();
  }
}

}  // namespace detail

template <typename T, std::size_t kChunkSize = 64>
class NativeSharedVector final {
  using Traits = detail::SharedVectorTraits<T>;

 public:
  using Chunk = std::vector<T>;

  struct Spine {
    std::vector<std::shared_ptr<Chunk>> chunks;
    std::uint64_t count = 0;

    // Chunk `index`, copied first when another spine shares it. The spine
    // itself must already be unique (MutableSpine).
    Chunk& MutableChunk(std::size_t index) {
      std::shared_ptr<Chunk>& chunk = chunks[index];
      if (chunk.use_count() != 1) {
        auto copy = std::make_shared<Chunk>();
        copy->reserve(std::max(chunk->size(), kChunkSize));
        copy->assign(chunk->begin(), chunk->end());
        chunk = std::move(copy);
      }
      return *chunk;
    }
  };

  // {chunk index, offset within the chunk}.
  struct Position {
    std::uint64_t chunk = 0;
    std::uint64_t offset = 0;
    bool operator==(const Position&) const = default;
  };

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return (*spine_->chunks[chunk_])[offset_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++offset_ == spine_->chunks[chunk_]->size()) {
        ++chunk_;
        offset_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return chunk_ == other.chunk_ && offset_ == other.offset_; }

   private:
    friend class NativeSharedVector;
    const_iterator(const Spine* spine, std::size_t chunk) : spine_(spine), chunk_(chunk) {}
    const Spine* spine_ = nullptr;
    std::size_t chunk_ = 0;
    std::size_t offset_ = 0;
  };

  NativeSharedVector() = default;

  static NativeSharedVector FromVector(const std::vector<T>& source) {
    NativeSharedVector result;
    for (const T& element : source) result.PushBack(T(element));
    return result;
  }

  std::uint64_t size() const { return spine_ ? spine_->count : 0; }
  bool empty() const { return size() == 0; }
  // Null for a handle that never held anything.
  const Spine* spine() const { return spine_.get(); }
  const_iterator begin() const { return const_iterator(spine_.get(), 0); }
  const_iterator end() const { return const_iterator(spine_.get(), spine_ ? spine_->chunks.size() : 0); }

  // The spine, made unique: created when absent, copied (chunk pointers
  // only, so every chunk gains an owner) when shared.
  Spine& MutableSpine() {
    if (!spine_) {
      spine_ = std::make_shared<Spine>();
    } else if (spine_.use_count() != 1) {
      spine_ = std::make_shared<Spine>(*spine_);
    }
    return *spine_;
  }

  void PushBack(T&& value) {
    Spine& spine = MutableSpine();
    if (spine.chunks.empty() || spine.chunks.back()->size() >= kChunkSize) {
      auto chunk = std::make_shared<Chunk>();
      chunk->reserve(kChunkSize);
      chunk->push_back(std::move(value));
      spine.chunks.push_back(std::move(chunk));
    } else {
      spine.MutableChunk(spine.chunks.size() - 1).push_back(std::move(value));
    }
    ++spine.count;
  }

  // Keyed instances: the first element whose key is not less than `key`.
  using Key = typename Traits::Key;

  Position LowerBound(const Key& key) const requires Traits::kKeyed {
    if (!spine_) return {};
    return Search(*spine_, key);
  }

  void InsertOrAssign(T&& value) requires Traits::kKeyed {
    if (!spine_ || spine_->chunks.empty()) {
      PushBack(std::move(value));
      return;
    }
    const auto key = Traits::KeyOf(value);
    Position at = Search(*spine_, key);
    // Before the outcome is known: an assignment copies a shared spine too.
    Spine& spine = MutableSpine();
    if (at.chunk == spine.chunks.size()) {
      at.chunk = spine.chunks.size() - 1;
      at.offset = spine.chunks.back()->size();
    }
    Chunk& chunk = spine.MutableChunk(at.chunk);
    if (at.offset < chunk.size() && Traits::KeyOf(chunk[at.offset]) == key) {
      chunk[at.offset] = std::move(value);
      return;
    }
    chunk.insert(chunk.begin() + static_cast<std::ptrdiff_t>(at.offset), std::move(value));
    ++spine.count;
    if (chunk.size() >= 2 * kChunkSize) {
      auto upper = std::make_shared<Chunk>();
      upper->reserve(chunk.size() - kChunkSize);
      upper->assign(std::make_move_iterator(chunk.begin() + kChunkSize), std::make_move_iterator(chunk.end()));
      chunk.erase(chunk.begin() + kChunkSize, chunk.end());
      spine.chunks.insert(spine.chunks.begin() + static_cast<std::ptrdiff_t>(at.chunk) + 1, std::move(upper));
    }
  }

  template <typename V>
  void InsertOrAssign(std::uint32_t key,
                      V&& value) requires std::is_same_v<T, std::pair<std::uint32_t, std::remove_cvref_t<V>>> {
    InsertOrAssign(T(key, std::forward<V>(value)));
  }

  bool Erase(const Key& key) requires Traits::kKeyed {
    if (!spine_) return false;
    const Position at = Search(*spine_, key);
    if (!Holds(*spine_, at, key)) return false;
    Spine& spine = MutableSpine();
    Chunk& chunk = spine.MutableChunk(at.chunk);
    chunk.erase(chunk.begin() + static_cast<std::ptrdiff_t>(at.offset));
    --spine.count;
    if (chunk.empty()) spine.chunks.erase(spine.chunks.begin() + static_cast<std::ptrdiff_t>(at.chunk));
    return true;
  }

  const T* FindByKey(const Key& key) const requires Traits::kKeyed {
    if (!spine_) return nullptr;
    const Position at = Search(*spine_, key);
    return Holds(*spine_, at, key) ? &(*spine_->chunks[at.chunk])[at.offset] : nullptr;
  }

  T* FindMutable(const Key& key) requires Traits::kKeyed {
    if (!spine_) return nullptr;
    const Position at = Search(*spine_, key);
    if (!Holds(*spine_, at, key)) return nullptr;
    return &MutableSpine().MutableChunk(at.chunk)[at.offset];
  }

  // Calls visit(const T&) for each difference between this version and
  // `other`, skipping the chunks that both still share. Elements with equal
  // keys differ when they point to different objects.
  template <typename Visit>
  void Diff(const NativeSharedVector& other, Visit&& visit) const requires Traits::kKeyed {
    if (spine_ == other.spine_) return;
    static const Spine kEmpty;
    const Spine& a = spine_ ? *spine_ : kEmpty;
    const Spine& b = other.spine_ ? *other.spine_ : kEmpty;
    Walker wa{&a}, wb{&b};
    while (!wa.Done() && !wb.Done()) {
      if (wa.offset == 0 && wb.offset == 0 && a.chunks[wa.chunk] == b.chunks[wb.chunk]) {
        ++wa.chunk;
        ++wb.chunk;
        continue;
      }
      const T& ea = wa.Current();
      const T& eb = wb.Current();
      const auto& ka = Traits::KeyOf(ea);
      const auto& kb = Traits::KeyOf(eb);
      if (kb < ka) {
        visit(eb);
        wb.Advance();
      } else if (ka < kb) {
        visit(ea);
        wa.Advance();
      } else {
        if (detail::SharedVectorIdentity(ea) != detail::SharedVectorIdentity(eb)) visit(eb);
        wa.Advance();
        wb.Advance();
      }
    }
    for (; !wb.Done(); wb.Advance()) visit(wb.Current());
    for (; !wa.Done(); wa.Advance()) visit(wa.Current());
  }

 private:
  struct Walker {
    const Spine* spine = nullptr;
    std::size_t chunk = 0;
    std::size_t offset = 0;
    bool Done() const { return chunk >= spine->chunks.size(); }
    const T& Current() const { return (*spine->chunks[chunk])[offset]; }
    void Advance() {
      if (++offset == spine->chunks[chunk]->size()) {
        ++chunk;
        offset = 0;
      }
    }
  };

  // Two binary searches: the first chunk whose last key is not less than
  // `key`, then the first element of it whose key is not less than `key`.
  static Position Search(const Spine& spine, const Key& key) {
    const auto& chunks = spine.chunks;
    const auto chunk = std::partition_point(
        chunks.begin(), chunks.end(), [&](const std::shared_ptr<Chunk>& c) { return Traits::KeyOf(c->back()) < key; });
    if (chunk == chunks.end()) return {chunks.size(), 0};
    const auto element =
        std::partition_point((*chunk)->begin(), (*chunk)->end(), [&](const T& e) { return Traits::KeyOf(e) < key; });
    return {static_cast<std::uint64_t>(chunk - chunks.begin()),
            static_cast<std::uint64_t>(element - (*chunk)->begin())};
  }

  static bool Holds(const Spine& spine, const Position& at, const Key& key) {
    return at.chunk < spine.chunks.size() && Traits::KeyOf((*spine.chunks[at.chunk])[at.offset]) == key;
  }

  std::shared_ptr<Spine> spine_;
};

}  // namespace qel::native

namespace qel::native {
extern template class NativeSharedVector<std::pair<std::uint32_t, std::shared_ptr<const std::vector<std::uint32_t>>>,
                                         64>;
}  // namespace qel::native
