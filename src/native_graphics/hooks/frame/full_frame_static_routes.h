#pragma once

// How the guest would draw each static object the scene-tree build meets,
// read live during one static world pass call: the object's first 68 bytes
// (vtable +0, route word +52, mode bytes +64/+65) and, for an object with
// neither route word nor mode, its class from the function in vtable slot
// 4. Reads go through the call's page cache when the 68 bytes stay in one
// page above page 0, else straight through the reader. Engine thread, no
// bridge lock: guest memory only.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <optional>
#include <unordered_map>
#include <utility>

#include "kuv/byte_order.h"
#include "native_graphics/backend/native_fnv.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/scene/native_scene_tree_build.h"

namespace qel::native {

// Slot-4 functions of the two classes the static world draws.
inline constexpr std::uint32_t kNativeStaticDirectSlot4 = 0x820B2670;
inline constexpr std::uint32_t kNativeStaticAlternateSlot4 = 0x820BAF90;

struct NativeGuestAddressFnv {
  std::size_t operator()(std::uint32_t address) const noexcept {
    return static_cast<std::size_t>(Fnv1a64Append(kFnv1a64OffsetBasis, address));
  }
};

// `Cache` is the page cache type (GuestPageCache; tests may pass a double).
// The call operator is const towards the tree build, which holds it through
// a function object; its counters and class memo are per call of the pass.
template <class Cache = GuestPageCache>
class NativeFullFrameLiveRoutes final {
 public:
  static constexpr std::uint32_t kObjectBytes = 68;
  static constexpr std::uint32_t kRouteWord = 52;
  static constexpr std::uint32_t kModeBytes = 64;
  static constexpr std::uint32_t kSlot4 = 16;

  explicit NativeFullFrameLiveRoutes(Cache& cache) : cache_(&cache), classes_(8) { classes_.max_load_factor(1.0f); }

  std::optional<NativeFullFrameStaticRoute> operator()(std::uint32_t object) const {
    try {
      const std::uint8_t* bytes = cache_->Resolve(object, kObjectBytes, false);
      ++route_reads;
      NativeFullFrameStaticRoute route;
      route.mode = kuv::LoadBE32(bytes + kRouteWord);
      route.hidden = static_cast<std::uint16_t>((std::uint16_t{bytes[kModeBytes]} << 8) | bytes[kModeBytes + 1]);
      if (route.mode != 0 || route.hidden != 0) return route;
      const std::uint8_t found = ClassOf(kuv::LoadBE32(bytes));
      route.static_object = found == kDirect;
      route.fixed_source = found == kAlternate;
      return route;
    } catch (const std::exception&) {
      ++route_failures;
      return std::nullopt;
    }
  }

  // A function object for the tree build over this object (which must
  // outlive it).
  NativeStaticRouteLookup Lookup() const {
    return [this](std::uint32_t object) { return (*this)(object); };
  }

  mutable std::uint64_t route_reads = 0;
  mutable std::uint64_t slot_reads = 0;
  mutable std::uint64_t route_failures = 0;

 private:
  static constexpr std::uint8_t kOther = 0;
  static constexpr std::uint8_t kDirect = 1;
  static constexpr std::uint8_t kAlternate = 2;

  std::uint8_t ClassOf(std::uint32_t vtable) const {
    if (last_valid_ && last_vtable_ == vtable) return last_class_;
    std::uint8_t found = kOther;
    if (const auto known = classes_.find(vtable); known != classes_.end()) {
      found = known->second;
    } else {
      if (vtable >= 0xFFFFFFF0u) throw std::runtime_error("guest shader reference overflow");
      const std::uint32_t slot4 = kuv::LoadBE32(cache_->Resolve(vtable + kSlot4, 4, false));
      found = slot4 == kNativeStaticDirectSlot4 ? kDirect : slot4 == kNativeStaticAlternateSlot4 ? kAlternate : kOther;
      classes_.emplace(vtable, found);
      ++slot_reads;
    }
    last_vtable_ = vtable;
    last_valid_ = true;
    last_class_ = found;
    return found;
  }

  Cache* cache_;
  mutable std::unordered_map<std::uint32_t, std::uint8_t, NativeGuestAddressFnv> classes_;
  mutable std::uint32_t last_vtable_ = 0;
  mutable bool last_valid_ = false;
  mutable std::uint8_t last_class_ = kOther;
};

// An object's class pair (guest vtable, its slot-4 function); {0, 0} for
// address 0, a zero vtable word or any failed read. Never throws.
std::pair<std::uint32_t, std::uint32_t> ReadGuestClassPair(GuestPageCache& cache, std::uint32_t object);

}  // namespace qel::native
