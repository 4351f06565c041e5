/*
 * Converts between camera matrices and the big-endian shader constants that hold them.
 * WriteNativePassCameraConstant picks a matrix by the constant's name and overwrites its 64 bytes.
 * RecoverNativeCameraFromConstants goes the other way: it finds the constant behind each binding,
 * undoes its storage order and returns a camera only if repeated matrices agree and enough of them
 * were bound.
 */
#include "native_graphics/scene/native_pass_camera.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "kuv/byte_order.h"

namespace qel::native {
namespace {

constexpr std::size_t kMatrixBytes = 64;

struct CameraName {
  std::int32_t kind;
  std::string_view name;
};
constexpr CameraName kCameraNames[] = {
    {1, "g_mView"}, {2, "g_mProjection"}, {3, "g_mViewProjection"}, {5, "g_mViewTranspose"}};

std::string_view NameOfKind(std::int32_t kind) {
  for (const CameraName& entry : kCameraNames) {
    if (entry.kind == kind) return entry.name;
  }
  return {};
}

NativeCameraMatrix Transposed(const NativeCameraMatrix& m) {
  NativeCameraMatrix t{};
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c) t[4 * c + r] = m[4 * r + c];
  }
  return t;
}

bool SameMatrix(const NativeCameraMatrix& a, const NativeCameraMatrix& b) {
  for (std::size_t i = 0; i < 16; ++i) {
    if (std::isnan(a[i]) || std::isnan(b[i]) || a[i] != b[i]) return false;
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
  }
  return true;
}

constexpr NativeCameraMatrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

bool WriteNativePassCameraConstant(const NativeScenePassCamera& camera, NativeMaterialConstantRecord& constant) {
  if (constant.per_frame != 1) return false;
  const std::array<float, 16>* source = nullptr;
  bool transposed = true;
  const std::string_view name = constant.name;
  if (name == "g_mProjection") {
    source = &camera.projection;
  } else if (name == "g_mView") {
    source = &camera.view;
  } else if (name == "g_mViewProjection") {
    source = &camera.view_projection;
  } else if (name == "g_mViewTranspose") {
    source = &camera.view;
    transposed = false;
  } else {
    return false;
  }
  // Checked before the first store, so a constant of the wrong size is left untouched.
  if (constant.bytes.size() != kMatrixBytes) throw std::runtime_error("native pass camera requires four registers");
  const std::array<float, 16>& m = *source;
  std::uint8_t* out = constant.bytes.data();
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c) {
      // Each register takes a column of the camera matrix, so m[12] lands in the fourth component
      // of register 0, at byte 12. For g_mViewTranspose the rows are copied as they are, since the
      // two transpositions cancel out.
      const float value = transposed ? m[4 * c + r] : m[4 * r + c];
      kuv::StoreBE32(out + 4 * (4 * r + c), std::bit_cast<std::uint32_t>(value));
    }
  }
  return true;
}

std::optional<NativeConstantCamera> RecoverNativeCameraFromConstants(
    std::span<const NativeCameraBindingGroup> groups, std::span<const NativeMaterialConstantRecord> constants,
    std::vector<std::uint8_t>* flags) {
  std::optional<NativeCameraMatrix> view, projection, view_projection;
  std::vector<std::uint8_t> marks(constants.size(), 0);
  for (const NativeCameraBindingGroup& group : groups) {
    for (const NativeCameraBinding& binding : group.bindings) {
      if (binding.kind == 0) continue;
      std::optional<NativeCameraMatrix>* slot = nullptr;
      // Kinds 1 and 5 both describe the view, so when both are bound they must agree after
      // reordering.
      if (binding.kind == 1 || binding.kind == 5) {
        slot = &view;
      } else if (binding.kind == 2) {
        slot = &projection;
      } else if (binding.kind == 3) {
        slot = &view_projection;
      } else {
        return std::nullopt;
      }
      const std::string_view name = NameOfKind(binding.kind);
      const bool vertex_group = group.stage == 1;
      std::size_t found = constants.size();
      for (std::size_t i = 0; i < constants.size(); ++i) {
        // The scan does not stop at a match: of several constants with this name and stage, the
        // last one is used.
        if (constants[i].name == name && (constants[i].register_class != 0) == vertex_group) found = i;
      }
      if (found == constants.size() || constants[found].bytes.size() < kMatrixBytes) return std::nullopt;
      marks[found] = 1;
      NativeCameraMatrix read{};
      for (std::size_t i = 0; i < 16; ++i) {
        read[i] = std::bit_cast<float>(kuv::LoadBE32(constants[found].bytes.data() + 4 * i));
      }
      const bool register_major = (binding.flags & 1u) != 0;
      // Kind 5 holds the transposed view, which reverses the meaning of the flag: with bit 0 set,
      // kind 5 is kept as read and the other kinds are transposed; with it clear, the reverse.
      const bool as_read = register_major == (binding.kind == 5);
      const NativeCameraMatrix m = as_read ? read : Transposed(read);
      if (!slot->has_value()) {
        *slot = m;
      } else if (!SameMatrix(**slot, m)) {
        return std::nullopt;
      }
    }
  }
  // The combined matrix is enough by itself; without it both factors are needed. A view or
  // projection that was not bound becomes the identity, while an unbound combined matrix stays
  // empty.
  if (!view_projection && (!view || !projection)) return std::nullopt;
  NativeConstantCamera camera;
  camera.view = view.value_or(kIdentity);
  camera.projection = projection.value_or(kIdentity);
  camera.view_projection = view_projection;
  // Handed over only on success, so a failed recovery leaves the caller's flags as they were.
  if (flags != nullptr) *flags = std::move(marks);
  return camera;
}

}  // namespace qel::native
