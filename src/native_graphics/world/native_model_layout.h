#pragma once

// A model instance's layout as the capture decodes it from guest memory:
// its identifying words, bone count, batches and draw descriptions, shared
// immutably once registered; and the pose matrices models are drawn with.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace qel::native {

// 16 floats taken word for word from a guest pose record.
using NativePoseMatrix = std::array<float, 16>;
using NativePoseList = std::vector<NativePoseMatrix>;
using NativePoseListPtr = std::shared_ptr<const NativePoseList>;

// Bit for bit, so that NaN words and signed zeros compare as stored.
inline bool SameNativePoseMatrix(const NativePoseMatrix& a, const NativePoseMatrix& b) {
  return std::memcmp(a.data(), b.data(), sizeof(NativePoseMatrix)) == 0;
}
inline bool SameNativePoseList(const NativePoseList& a, const NativePoseList& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(NativePoseMatrix)) == 0);
}

// A tracked model buffer's record as it was when a layout was captured
// (native_tracked_model_buffers.h).
struct NativeTrackedModelBuffer;

// A draw description: one guest batch record of a model's batch (mesh),
// drawn once for each of its material's pass records.
struct NativeModelBatchLayout {
  // The batch record's first word, its material: draws of one material
  // sort together.
  std::uint32_t sortWord = 0;
  std::uint32_t batch = 0;
  std::uint32_t declaration = 0;
  std::uint32_t stride = 0;
  std::uint32_t index_count = 0;
  std::uint32_t triangle_index_count = 0;
  // The generations of the tracked buffer records below, 0 without one.
  std::uint64_t vertex_generation = 0;
  std::uint64_t index_generation = 0;
  // The revision of the vertex record when it was captured.
  std::uint64_t vertex_revision = 0;
  // The material's pass records, the draw's material slots.
  std::vector<std::uint32_t> slots;
  std::uint32_t vertex_buffer_object = 0;
  std::shared_ptr<const NativeTrackedModelBuffer> vertex_buffer;
  std::uint32_t index_buffer_object = 0;
  std::shared_ptr<const NativeTrackedModelBuffer> index_buffer;

  // Every scalar word and the slots; the buffer records are named by their
  // generations.
  bool operator==(const NativeModelBatchLayout& other) const;
};

// One mesh record of the model: its bone and its draws.
struct NativeModelBatch {
  std::uint32_t mesh = 0;
  std::uint32_t word0 = 0;
  std::uint32_t bone = 0;
  // The mesh record's flag byte (+48): set for a mesh drawn with the
  // skinned palette when the instance is skinned.
  std::uint8_t flags = 0;
  // 1 when the batch is drawn with the matrix of `bone`.
  std::uint8_t boneBound = 0;
  std::vector<NativeModelBatchLayout> draws;

  bool operator==(const NativeModelBatch&) const = default;
};

struct NativeModelLayout {
  std::uint32_t instance = 0;
  // The instance's first word when it was captured (its resource list).
  std::uint32_t classWord = 0;
  // The instance's second word: the model resource it is built from.
  std::uint32_t resource = 0;
  // The render object the capture read the instance for.
  std::uint32_t owner = 0;
  std::uint32_t boneCount = 0;
  std::uint8_t skinned = 0;
  // Drawn once per instance matrix, without a pose of its own.
  std::uint8_t instanced = 0;
  std::vector<NativeModelBatch> batches;
  // The pose vector header the bones come from, 0 for an instanced model.
  std::uint32_t pose_vector = 0;

  bool operator==(const NativeModelLayout& other) const;
};
using NativeModelLayoutPtr = std::shared_ptr<const NativeModelLayout>;

inline bool NativeModelBatchLayout::operator==(const NativeModelBatchLayout& other) const {
  return sortWord == other.sortWord && batch == other.batch && declaration == other.declaration &&
         stride == other.stride && index_count == other.index_count &&
         triangle_index_count == other.triangle_index_count && vertex_generation == other.vertex_generation &&
         index_generation == other.index_generation && vertex_revision == other.vertex_revision &&
         vertex_buffer_object == other.vertex_buffer_object && index_buffer_object == other.index_buffer_object &&
         slots == other.slots;
}

inline bool NativeModelLayout::operator==(const NativeModelLayout& other) const {
  return instance == other.instance && classWord == other.classWord && resource == other.resource &&
         owner == other.owner && boneCount == other.boneCount && skinned == other.skinned &&
         instanced == other.instanced && pose_vector == other.pose_vector && batches == other.batches;
}

}  // namespace qel::native
