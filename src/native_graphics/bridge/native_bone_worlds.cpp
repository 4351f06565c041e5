/*
 * Converts pose matrices into two layouts: transposed big-endian world matrices, one per mesh, and
 * host-order palette rows that keep three columns of each pose.
 */
#include "native_graphics/bridge/native_bone_worlds.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"

namespace qel::native {

std::vector<NativeGuestMatrixBytes> ComposeNativeModelBoneWorlds(std::span<const NativeModelBatch> meshes,
                                                                 std::span<const NativePoseMatrix> poses,
                                                                 const NativeGuestMatrixBytes& model_world) {
  std::vector<NativeGuestMatrixBytes> worlds;
  worlds.reserve(meshes.size());
  // Carried from mesh to mesh: one without a bone repeats the last bound matrix, or the model's
  // own world when none came before.
  NativeGuestMatrixBytes current = model_world;
  for (const NativeModelBatch& mesh : meshes) {
    if (mesh.boneBound) {
      if (mesh.bone >= poses.size()) throw std::out_of_range("native model world bone out of range");
      const NativePoseMatrix& pose = poses[mesh.bone];
      for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
          // Transposes while storing: row 1, column 2 is read from element 6 and written at byte
          // 36.
          kuv::StoreBE32(current.data() + 4 * (4 * c + r), std::bit_cast<std::uint32_t>(pose[4 * r + c]));
        }
      }
    }
    worlds.push_back(current);
  }
  return worlds;
}

std::vector<NativeBonePaletteRow> CopyNativeBonePalette(std::span<const NativePoseMatrix> poses,
                                                        std::uint32_t capacity) {
  // Checked before the cast below, which would otherwise cut the count to 32 bits.
  if (poses.size() > 0xFFFFFFFFull) throw std::length_error("native bone palette source too large");
  const std::uint32_t n = std::min(static_cast<std::uint32_t>(poses.size()), capacity);
  // The result is sized here, so it always holds the n rows.
  std::vector<NativeBonePaletteRow> rows(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    const NativePoseMatrix& m = poses[k];
    for (std::size_t column = 0; column < 3; ++column) {
      for (std::size_t r = 0; r < 4; ++r) {
        // Column 2, row 3 goes from element 14 to byte 44; column 3 is not copied, so a row takes
        // 48 bytes.
        std::memcpy(rows[k].data() + 16 * column + 4 * r, &m[4 * r + column], 4);
      }
    }
  }
  return rows;
}

}  // namespace qel::native
