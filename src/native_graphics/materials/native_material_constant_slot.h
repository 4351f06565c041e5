#pragma once

// A material program's constant layout and values: which published
// parameter feeds each constant the compiled shaders declare, with its
// byte size, and the values in guest byte order. Also the small name and
// layout tests the material paths share.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "native_graphics/native_shared_vector.h"

namespace qel::native {

// One per published constant list: 0 vertex local, 1 vertex global, 2
// pixel local, 3 pixel global. Anything above 3 is stale data.
enum class NativeMaterialSlotClass : std::uint32_t { VertexLocal = 0, VertexGlobal = 1, PixelLocal = 2, PixelGlobal = 3 };

inline constexpr std::uint32_t kNativeMaterialSlotClasses = 4;

struct NativeMaterialConstantSlot {
  std::uint32_t slot_class = 0;
  std::uint32_t index = 0;  // in its class list
  std::uint32_t size = 0;   // a non-zero multiple of 16
  // A global camera or animated constant: never re-read by the static
  // scene refresh, the passes write it per frame.
  std::uint8_t per_frame = 0;
  // The global "g_mWorld": kept while it holds no NaN.
  std::uint8_t world = 0;
  bool operator==(const NativeMaterialConstantSlot&) const = default;
};

struct NativeMaterialConstantValue {
  std::uint8_t stage = 0;  // 0 vertex, 1 pixel
  std::string name;
  std::vector<std::uint8_t> bytes;  // as the guest keeps them, big-endian
  std::uint8_t global = 0;
  bool operator==(const NativeMaterialConstantValue&) const = default;
};

inline bool NativeSlotClassIsGlobal(std::uint32_t slot_class) { return (slot_class & 1) != 0; }
inline bool NativeSlotClassIsPixel(std::uint32_t slot_class) { return slot_class >= 2; }

// The camera and animation constants the passes write per frame: only
// global ones.
inline bool IsNativeDynamicConstantName(bool global, std::string_view name) {
  if (!global) return false;
  for (const std::string_view dynamic : {"g_mView", "m_WaterTime", "g_mProjection", "g_mViewTranspose",
                                         "g_mViewProjection", "g_SignalBrightness"}) {
    if (name.size() == dynamic.size() && name == dynamic) return true;
  }
  return false;
}

struct NativeShaderConstantDescription {
  std::string name;
  std::uint32_t first_register = 0;
  std::uint32_t register_count = 0;
};

struct NativeWorldMatrixConstant {
  std::uint32_t register_index = 0;
  bool found = false;
};

// The one four-register "g_mWorld" at or below register 252 that no other
// constant overlaps.
NativeWorldMatrixConstant FindWorldMatrixConstant(std::span<const NativeShaderConstantDescription> constants);

// The element of a published keyed list with exactly `key`, or null.
template <typename T>
const T* FindNativeSharedVectorEntry(const NativeSharedVector<T>& list, std::uint32_t key) {
  return list.FindByKey(key);
}

// The key of the static scene preload's material cache.
struct NativeStaticMaterialLayout {
  struct Binding {
    std::string name;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint8_t words[16] = {};
    std::optional<std::uint32_t> value;
    std::uint8_t last = 0;
  };
  std::uint32_t first_shader = 0;
  std::uint32_t second_shader = 0;
  std::vector<NativeShaderConstantDescription> constants;
  std::vector<Binding> bindings;
  std::vector<std::uint64_t> words;
};

bool NativeStaticMaterialLayoutEqual(const NativeStaticMaterialLayout& a, const NativeStaticMaterialLayout& b);

}  // namespace qel::native
