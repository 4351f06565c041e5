// Publishing a table of 100,000 elements after one change: the
// copy-on-write vector (copy the spine and one chunk, then one increment)
// against publishing a full copy of a std::vector.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "native_graphics/bridge/native_shared_vector.h"

namespace {

using qel::native::NativeSharedVector;

// Times changing one element of a table and publishing the result, once through the shared vector
// and once by copying a whole std::vector. Both start from the same table and replace the previous
// publication inside the timed loop, so releasing the old one is measured too. Each runs with
// elements that hold a shared pointer, whose full copy also touches a reference count per element,
// and with plain pairs.
constexpr std::uint32_t kCount = 100000;
// Visits every element in a scattered order.
constexpr std::uint32_t kStride = 7919;

using PointerElement = std::pair<std::uint32_t, std::shared_ptr<const std::vector<std::uint32_t>>>;
using PlainElement = std::pair<std::uint32_t, std::uint64_t>;

// The unnamed pointer only selects the overload for the element type; callers pass null.
PointerElement MakeElement(std::uint32_t key, PointerElement*) {
  return {key, std::make_shared<const std::vector<std::uint32_t>>(1, key)};
}
PlainElement MakeElement(std::uint32_t key, PlainElement*) { return {key, key}; }

template <typename Element>
std::vector<Element> Table() {
  std::vector<Element> table;
  table.reserve(kCount);
  // Keys rise in steps of 4, so the element at position n has key 4n. The shared vector's
  // benchmark relies on this when it looks up index * 4.
  for (std::uint32_t i = 0; i < kCount; ++i) table.push_back(MakeElement(i * 4, static_cast<Element*>(nullptr)));
  return table;
}

template <typename Element>
void BM_PublishSharedVectorAfterOneChange(benchmark::State& state) {
  NativeSharedVector<Element, 64> owner = NativeSharedVector<Element, 64>::FromVector(Table<Element>());
  // Made once, so the loop doesn't time the allocation of a new payload.
  const Element replacement = MakeElement(0, static_cast<Element*>(nullptr));
  NativeSharedVector<Element, 64> published = owner;  // a reader holds the last snapshot
  std::uint32_t index = 0;
  for (auto _ : state) {
    // The last publication still shares the owner's storage at this point, so the write can't be
    // made in place. The result is used unchecked because index stays below kCount and its key is
    // therefore present.
    owner.FindMutable(index * 4)->second = replacement.second;
    published = owner;
    benchmark::DoNotOptimize(published.spine());
    index = (index + kStride) % kCount;
  }
  state.SetItemsProcessed(state.iterations());
}

template <typename Element>
void BM_PublishVectorCopyAfterOneChange(benchmark::State& state) {
  std::vector<Element> owner = Table<Element>();
  const Element replacement = MakeElement(0, static_cast<Element*>(nullptr));
  auto published = std::make_shared<const std::vector<Element>>(owner);
  std::uint32_t index = 0;
  for (auto _ : state) {
    owner[index].second = replacement.second;
    published = std::make_shared<const std::vector<Element>>(owner);
    benchmark::DoNotOptimize(published.get());
    // The index wraps round the table: 95,028 + 7,919 = 102,947 becomes 2,947.
    index = (index + kStride) % kCount;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_PublishSharedVectorAfterOneChange, PointerElement);
BENCHMARK_TEMPLATE(BM_PublishVectorCopyAfterOneChange, PointerElement);
BENCHMARK_TEMPLATE(BM_PublishSharedVectorAfterOneChange, PlainElement);
BENCHMARK_TEMPLATE(BM_PublishVectorCopyAfterOneChange, PlainElement);

}  // namespace
