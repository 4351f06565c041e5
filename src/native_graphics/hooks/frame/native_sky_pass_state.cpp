/*
 * Reads the list of render-state overrides that a sky material pass record refers to in guest
 * memory. The record holds the array's address and count, and each entry is an identifier and
 * value pair, returned in array order. Any bad count, address or identifier throws, so callers get
 * the whole list or none of it.
 */
#include "native_graphics/hooks/frame/native_sky_pass_state.h"

#include <stdexcept>
#include <string>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kAddressSpace = 0x100000000ull;
constexpr std::uint32_t kPairBytes = 8;

[[noreturn]] void Overflow() { throw std::runtime_error("guest shader reference overflow"); }

}  // namespace

std::vector<NativeMaterialStateOverride> ReadNativeSkyPassStateOverrides(const GuestReader& reader,
                                                                       std::uint32_t record) {
  if (record >= 0xFFFFFFA0u) Overflow();
  const std::uint8_t* header = reader.Bytes(record + kSkyStateListOffset, 12);
  const std::uint32_t array = kuv::LoadBE32(header);
  const std::uint32_t count = kuv::LoadBE32(header + 8);
  // Checked before reserve, so a garbage count can't trigger a huge allocation.
  if (count > kSkyStateCountLimit) throw std::runtime_error("native sky pass state count");
  std::vector<NativeMaterialStateOverride> pairs;
  pairs.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Computed in 64 bits, so an array running past the 32-bit address space is caught instead of
    // wrapping to low addresses.
    const std::uint64_t pair = std::uint64_t{array} + std::uint64_t{kPairBytes} * i;
    if (pair + kPairBytes > kAddressSpace) Overflow();
    const std::uint64_t words = ReadGuestU32Pair(reader, static_cast<std::uint32_t>(pair));
    // The identifier is the low half of the result and the value the high half.
    const auto identifier = static_cast<std::uint32_t>(words);
    const auto value = static_cast<std::uint32_t>(words >> 32);
    pairs.push_back({identifier, value});
    if (!NativeRenderStateIdDecoded(identifier)) {
      throw std::runtime_error("native material state override is not decoded: " + std::to_string(identifier));
    }
  }
  return pairs;
}

}  // namespace qel::native
