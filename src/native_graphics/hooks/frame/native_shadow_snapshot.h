#pragma once

// The guest words a shadow render takes before its guest route: the
// owner's view serial and bucket words, the shared effect pool's copies and
// sub-pool records, and the +712 word of every registered clBrokenObject.
// Render-helper thread, without the bridge locks.

#include <cstdint>

#include "native_graphics/hooks/frame/guest_word_restore.h"

namespace qel::native {

class GuestReader;
struct NativeRenderRegistrySnapshot;

inline constexpr std::uint32_t kGuestEffectPoolAddress = 0x8257C02C;
inline constexpr std::uint32_t kGuestBrokenObjectClass = 0x820077D8;
// A sub-pool of more records than this is taken for garbage.
inline constexpr std::uint32_t kShadowSubPoolRecordLimit = 1024;

// Entries in their fixed order; an entry whose words cannot be read is left
// out and logged. A range past 0xFFFFFFFF throws "guest shader reference
// overflow". `registry` may be null (no snapshot published yet).
NativeGuestSnapshot CaptureShadowGuestWords(const GuestReader& reader, std::uint32_t owner,
                                            const NativeRenderRegistrySnapshot* registry);

}  // namespace qel::native
