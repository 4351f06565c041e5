/*
 * Rechecks a stored eligibility result against present guest memory and a new stack top, without a
 * full evaluation: the recorded reads must still miss the stack page and the word at offset 8 of
 * whatever each pointer word now holds.
 */
#include "native_graphics/hooks/draw/native_static_group_eligibility.h"

#include <optional>

namespace qel::native {

bool NativeStaticGroupEligibility::StillHolds(const GuestReader& reader, std::uint32_t stack_top) const {
  if (stack_top <= 4095) return false;
  const NativeGuestRange stack{stack_top - 4096, 4096};
  for (const NativeGuestRange& read : reads) {
    if (NativeGuestRangesOverlap(read, stack)) return false;
  }
  try {
    std::optional<std::uint32_t> queue;
    const auto retirement = [&] {
      if (!queue) queue = ReadGuestWordVia(reader, retirement_word);
      return *queue;
    };
    if (texture_replaced != 0 && retirement() == 0) return false;
    for (const std::uint32_t address : pointer_words) {
      const std::uint32_t word = ReadGuestWordVia(reader, address);
      if (word == 0) continue;
      // Keeps word + 8 from wrapping: 0xFFFFFFF7 + 8 is 0xFFFFFFFF, but 0xFFFFFFF8 + 8 would be 0.
      if (retirement() == 0 || word >= 0xFFFFFFF8u) return false;
      const NativeGuestRange retired{word + 8, 4};
      for (const NativeGuestRange& read : reads) {
        if (NativeGuestRangesOverlap(read, retired)) return false;
      }
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace qel::native
