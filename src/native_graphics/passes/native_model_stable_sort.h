#pragma once

// The stable sort the models frame uses for its draw-order pairs, items
// and rows: insertion sort up to 32 elements, above that a merge sort
// whose buffer of half the elements comes from a fixed 4 KiB scratch area
// when it fits and from the heap otherwise. Trivially copyable elements.

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

namespace qel::native {

template <typename T, typename Less>
void InsertionSortNativeModel(T* first, std::size_t count, Less& less) {
  for (std::size_t i = 1; i < count; ++i) {
    T value = first[i];
    std::size_t j = i;
    for (; j > 0 && less(value, first[j - 1]); --j) first[j] = first[j - 1];
    first[j] = value;
  }
}

template <typename T, typename Less>
void MergeSortNativeModel(T* first, std::size_t count, T* buffer, Less& less) {
  if (count <= 32) {
    InsertionSortNativeModel(first, count, less);
    return;
  }
  const std::size_t left = count / 2;
  MergeSortNativeModel(first, left, buffer, less);
  MergeSortNativeModel(first + left, count - left, buffer, less);
  std::memcpy(buffer, first, left * sizeof(T));
  std::size_t a = 0, b = left, out = 0;
  // An element of the right run moves ahead only when strictly less.
  while (a < left && b < count) first[out++] = less(first[b], buffer[a]) ? first[b++] : buffer[a++];
  while (a < left) first[out++] = buffer[a++];
}

template <typename T, typename Less>
void StableSortNativeModel(std::vector<T>& values, Less less) {
  static_assert(std::is_trivially_copyable_v<T>);
  const std::size_t count = values.size();
  if (count <= 32) {
    InsertionSortNativeModel(values.data(), count, less);
    return;
  }
  const std::size_t half = count / 2;
  alignas(16) std::array<std::byte, 4096> scratch;
  std::vector<T> heap;
  T* buffer = nullptr;
  if (half * sizeof(T) <= scratch.size() && alignof(T) <= 16) {
    buffer = reinterpret_cast<T*>(scratch.data());
  } else {
    heap.resize(half);
    buffer = heap.data();
  }
  MergeSortNativeModel(values.data(), count, buffer, less);
}

}  // namespace qel::native
