/*
 * Reads a guest vector of 64-byte matrices in two stages: the begin and end words are checked and
 * turned into a count, then the storage is fetched as one block and byte-swapped word by word. The
 * words never pass through a float, so NaN patterns stay intact.
 */
#include "native_graphics/hooks/frame/native_model_pose_read.h"

#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/frame/guest_model_pose_readers.h"

namespace qel::native {

NativeModelPoseVector ReadNativeModelPoseVector(const GuestReader& reader, std::uint32_t header) {
  if (header == 0 || header % 4 != 0) throw std::runtime_error("invalid native model pose vector");
  // 0xFFFFFFF8 + 8 wraps to 0, which would take the end word from the bottom of the address space.
  if (header >= 0xFFFFFFF8u) throw std::runtime_error("native model address overflow");
  const std::uint32_t begin = ReadGuestU32(reader, header + 4);
  const std::uint32_t end = ReadGuestU32(reader, header + 8);
  if (begin == 0) {
    if (end != 0) throw std::runtime_error("native model pose vector has an end without storage");
    return {};
  }
  // Begin 0x1000 and end 0x10C0 give 192 bytes, hence 3 matrices. An end below begin wraps to a
  // huge value here and is rejected by the test that follows.
  const std::uint64_t extent = std::uint64_t{end} - begin;
  if (begin % 4 != 0 || end < begin || extent > kNativeMaxPoseExtent || extent % 64 != 0) {
    throw std::runtime_error("invalid native model pose extent");
  }
  return {begin, static_cast<std::uint32_t>(extent / 64)};
}

std::vector<NativePoseMatrixWords> ReadNativeModelPoseMatrices(const GuestReader& reader, std::uint32_t header,
                                                               std::uint32_t* storage) {
  const NativeModelPoseVector vector = ReadNativeModelPoseVector(reader, header);
  std::vector<NativePoseMatrixWords> matrices(vector.count);
  if (vector.count > 0) {
    // One range check for the whole storage.
    const std::uint8_t* bytes = reader.Bytes(vector.begin, std::uint64_t{vector.count} * 64);
    for (std::uint32_t i = 0; i < vector.count; ++i) {
      for (std::uint32_t j = 0; j < 16; ++j) matrices[i][j] = kuv::LoadBE32(bytes + 64 * i + 4 * j);
    }
  }
  if (storage) *storage = vector.begin;
  return matrices;
}

}  // namespace qel::native
