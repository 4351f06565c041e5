/*
 * Decodes a guest model's node tree, keeps one tree for reuse between calls, and reads the
 * skinning palette's capacity. The tree work is done by the shared node-tree functions; the cache
 * class supplies its stored tree, the recheck interval and the reuse setting.
 */
#include "native_graphics/hooks/frame/native_model_hierarchy.h"

#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kEffectPool = 0x8257C02C;
constexpr std::uint32_t kDefaultPaletteCapacity = 68;

std::uint32_t WordAt(const GuestReader& reader, std::uint32_t address, std::uint64_t offset) {
  // Added in 64 bits so the sum can't wrap before the test. At offset 0, address 0xFFFFFFFC is the
  // last one accepted.
  if (std::uint64_t{address} + offset + 4 > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
  return kuv::LoadBE32(reader.Bytes(static_cast<std::uint32_t>(address + offset), 4));
}

}  // namespace

NativeModelHierarchy DecodeNativeModelHierarchy(const GuestReader& reader, std::uint32_t header) {
  GuestPageCache cache(reader, nullptr);
  return DecodeNativeModelHierarchy(cache, header);
}

NativeModelHierarchyCache::NativeModelHierarchyCache() { tree_.recheck_interval = kInterval; }

const NativeModelHierarchy& NativeModelHierarchyCache::Acquire(const GuestReader& reader, std::uint32_t header) {
  GuestPageCache cache(reader, nullptr);
  // Either switch alone is enough to turn reuse off.
  const bool reuse_off = NativeReuseSwitchedOff() || FLAGS_qel_native_reuse_off_storage_();
  return RefreshNativeModelNodeTree(tree_, cache, header, reuse_off);
}

std::uint32_t ReadNativeSkinPaletteCapacity(const GuestReader& reader) {
  const std::uint32_t pool = WordAt(reader, kEffectPool, 0);
  const std::uint32_t palette = WordAt(reader, pool, 36);
  // A zero word means there is no palette to follow, so the default is returned before address +
  // 16 is read.
  if (palette == 0) return kDefaultPaletteCapacity;
  return WordAt(reader, palette, 16);
}

}  // namespace qel::native
