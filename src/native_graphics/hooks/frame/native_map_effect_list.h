#pragma once

// The guest's map-effect list as the sky pass walks it: the render helper
// owner's world list (its manager and effects manager found by vtable),
// the members of the clMapEffectManager's list with their kind, mode and
// disabled bytes, and the guest class names the unsupported line prints.
// Every read goes through a CPU window; every walk has a bound.

#include <cstdint>
#include <vector>

namespace qel::native {

class GuestReader;
template <typename Source>
class NativeSceneCpuWindow;

inline constexpr std::uint32_t kGuestMapEffectManagerVtable = 0x82002214;
inline constexpr std::uint32_t kGuestEffectManagerVtable = 0x820072D4;
inline constexpr std::uint32_t kGuestSkyVtable = 0x8200284C;
inline constexpr std::uint32_t kGuestElectricWireVtable = 0x82002744;
inline constexpr std::uint32_t kGuestGrassMapVtable = 0x820124DC;
inline constexpr std::uint32_t kNativeMapEffectListCap = 65536;
inline constexpr std::uint32_t kNativeWorldListLimit = 4096;
inline constexpr std::uint32_t kNoGuestWorldMember = 0xFFFFFFFF;

enum class NativeMapEffectKind : std::uint8_t { Sky = 0, ElectricWire = 1, GrassMap = 2, Other = 3 };

struct NativeMapEffectMember {
  std::uint32_t object = 0;
  std::uint32_t vtable = 0;
  std::uint32_t slot4 = 0;
  std::uint32_t mode = 0;
  std::uint8_t disabled = 0;
  NativeMapEffectKind kind = NativeMapEffectKind::Other;
};

NativeMapEffectKind NativeMapEffectKindOf(std::uint32_t vtable);

// "clSky", "clGrassMap", ...; `unknown` for a vtable the table does not know.
const char* NativeGuestMapEffectClassName(std::uint32_t vtable, const char* unknown = "class");

// The first member object of the owner's world list (+44 first link, +56
// end sentinel) whose vtable word is `vtable`; 0 when none. Throws "native
// world list does not terminate" past 4,096 links and "guest shader
// reference overflow".
std::uint32_t FindGuestWorldMember(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t owner,
                                   std::uint32_t vtable);
// That member's position from 0, or 0xFFFFFFFF.
std::uint32_t GuestWorldMemberIndex(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t owner,
                                    std::uint32_t vtable);

// The manager's members in list order (+48 first link, +60 sentinel).
// Throws "not a clMapEffectManager", "native map-effect list does not
// terminate" past `cap` members and "guest shader reference overflow".
std::vector<NativeMapEffectMember> ReadNativeMapEffectList(const NativeSceneCpuWindow<GuestReader>& window,
                                                           std::uint32_t manager, std::uint32_t cap);

}  // namespace qel::native
