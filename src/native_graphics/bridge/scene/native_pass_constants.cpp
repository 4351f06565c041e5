/*
 * Recognises two animated material constants by exact name and register class and overwrites each
 * with one big-endian four-float register, checking the size before the first write so that a
 * throw leaves the entry untouched.
 */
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

}  // namespace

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
  // A g_SignalBrightness entry with flags 0x40 becomes 41 20 00 00, eight zero bytes, then 3F 80
  // 00 00; m_WaterTime passes its bit pattern through without any float arithmetic.
  kuv::StoreBE32(entry.bytes.data(), value);
  kuv::StoreBE32(entry.bytes.data() + 4, 0);
  kuv::StoreBE32(entry.bytes.data() + 8, 0);
  kuv::StoreBE32(entry.bytes.data() + 12, kOne);
  return true;
}

}  // namespace qel::native
