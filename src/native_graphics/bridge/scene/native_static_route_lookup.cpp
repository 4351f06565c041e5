/*
 * Reads an object's header into a route and consults its vtable only when mode and hidden are both
 * zero. The class words found are kept in a map that copies of the returned function share.
 */
#include "native_graphics/bridge/scene/native_static_route_lookup.h"

#include <exception>
#include <unordered_map>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kObjectBytes = 68;
constexpr std::uint32_t kMode = 52;
constexpr std::uint32_t kHidden = 64;
constexpr std::uint32_t kClassSlot = 16;

}  // namespace

NativeStaticRouteLookup MakeNativeStaticRouteLookup(const GuestReader& reader) {
  auto classes = std::make_shared<std::unordered_map<std::uint32_t, std::uint32_t>>();
  return [&reader, classes](std::uint32_t object) -> std::optional<NativeFullFrameStaticRoute> {
    try {
      // Added in 64 bits: the highest object that passes is 0xFFFFFFBC, whose 68 bytes end exactly
      // at 4 GiB.
      if (std::uint64_t{object} + kObjectBytes > 0x100000000ull) return std::nullopt;
      const std::uint8_t* bytes = reader.Bytes(object, kObjectBytes);
      NativeFullFrameStaticRoute route;
      route.mode = kuv::LoadBE32(bytes + kMode);
      route.hidden = kuv::LoadBE16(bytes + kHidden);
      // Both class flags stay false here, and the vtable is not read.
      if (route.mode != 0 || route.hidden != 0) return route;
      const std::uint32_t vtable = kuv::LoadBE32(bytes);
      auto found = classes->find(vtable);
      if (found == classes->end()) {
        if (std::uint64_t{vtable} + kClassSlot + 4 > 0x100000000ull) return std::nullopt;
        // The read runs before the insert, so a failed one leaves no entry and is tried again next
        // time.
        found = classes->emplace(vtable, kuv::LoadBE32(reader.Bytes(vtable + kClassSlot, 4))).first;
      }
      route.static_object = found->second == kNativeStaticObjectSlot;
      route.fixed_source = found->second == kNativeFixedSourceSlot;
      return route;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
}

}  // namespace qel::native
