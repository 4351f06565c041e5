#include "native_graphics/bridge/scene/native_pass_constants.h"

#include <bit>
#include <stdexcept>
#include <string>

#include "kuv/byte_order.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kFloatRegisters = 1;
constexpr std::uint32_t kSignalBrightnessOn = 0x41200000;  // 10.0
constexpr std::uint32_t kOne = 0x3F800000;

void StoreMatrix(std::vector<std::uint8_t>& bytes, const std::array<float, 16>& m, bool transposed) {
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c) {
      const float value = transposed ? m[4 * c + r] : m[4 * r + c];
      kuv::StoreBE32(bytes.data() + 4 * (4 * r + c), std::bit_cast<std::uint32_t>(value));
    }
  }
}

}  // namespace

bool WriteNativePassCameraConstant(const NativeScenePassCamera& camera, NativeMaterialConstantRecord& entry) {
  if (entry.register_class != kFloatRegisters) return false;
  const std::array<float, 16>* matrix = nullptr;
  bool transposed = false;
  if (entry.name == "g_mProjection") {
    matrix = &camera.projection;
  } else if (entry.name == "g_mView") {
    matrix = &camera.view;
    transposed = true;
  } else if (entry.name == "g_mViewProjection") {
    matrix = &camera.view_projection;
    transposed = true;
  } else if (entry.name == "g_mViewTranspose") {
    matrix = &camera.view;
  } else {
    return false;
  }
  if (entry.bytes.size() != 64) throw std::runtime_error("native pass camera requires four registers");
  StoreMatrix(entry.bytes, *matrix, transposed);
  return true;
}

bool IsNativePassAnimationConstant(const NativeMaterialConstantRecord& entry) {
  return entry.register_class == kFloatRegisters && (entry.name == "m_WaterTime" || entry.name == "g_SignalBrightness");
}

bool ApplyNativePassAnimationConstant(const NativeScenePassAnimation& animation, NativeMaterialConstantRecord& entry) {
  if (!IsNativePassAnimationConstant(entry)) return false;
  if (entry.bytes.size() != 16) {
    throw std::runtime_error("native pass animation extent: " + entry.name +
                             " bytes=" + std::to_string(entry.bytes.size()));
  }
  std::uint32_t value = animation.water_time;
  if (entry.name == "g_SignalBrightness") {
    value = (animation.flags & kPassAnimationSignalBrightness) != 0 ? kSignalBrightnessOn : 0;
  }
  kuv::StoreBE32(entry.bytes.data(), value);
  kuv::StoreBE32(entry.bytes.data() + 4, 0);
  kuv::StoreBE32(entry.bytes.data() + 8, 0);
  kuv::StoreBE32(entry.bytes.data() + 12, kOne);
  return true;
}

}  // namespace qel::native
