/*
 * Accepts exactly two guest vertex declaration forms, compares every element with a table, and
 * produces the bytes from which MakeNativeDeclaration builds the bound declaration. The copy stays
 * in guest byte order, and at most one field of it changes.
 */
#include "native_graphics/materials/native_utility_declaration.h"

#include <array>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/resources/native_declaration.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kThreeFloats = 0x002A23B9;
constexpr std::uint32_t kTwoFloats = 0x002C23A5;
constexpr std::uint32_t kPackedColour = 0x00182886;
constexpr std::uint8_t kUsagePosition = 0;
constexpr std::uint8_t kUsageTexcoord = 5;
constexpr std::uint8_t kUsageColour = 10;
constexpr std::size_t kElementBytes = 12;

// {stream, offset, type, method, usage, usage index} of one element.
struct Element {
  std::uint16_t stream;
  std::uint16_t offset;
  std::uint32_t type;
  std::uint8_t method;
  std::uint8_t usage;
  std::uint8_t index;
};

constexpr std::array<Element, 2> kUntextured = {{{0, 0, kThreeFloats, 0, kUsagePosition, 0},
                                                 {0, 8, kPackedColour, 0, kUsageColour, 0}}};
constexpr std::array<Element, 3> kTextured = {{{0, 0, kTwoFloats, 0, kUsagePosition, 0},
                                               {0, 8, kTwoFloats, 0, kUsageTexcoord, 0},
                                               {0, 16, kPackedColour, 0, kUsageColour, 0}}};

// Reads 11 of the element's 12 bytes with no bound of its own, so the caller must have checked the
// size first. The table is in host order, hence the big-endian loads.
bool Matches(const std::uint8_t* at, const Element& e) {
  // The pad byte is not part of the form.
  return kuv::LoadBE16(at) == e.stream && kuv::LoadBE16(at + 2) == e.offset && kuv::LoadBE32(at + 4) == e.type &&
         at[8] == e.method && at[9] == e.usage && at[10] == e.index;
}

}  // namespace

std::vector<std::uint8_t> NormalizeNativeUtilityDeclaration(std::span<const std::uint8_t> bytes, bool textured) {
  const std::span<const Element> form = textured ? std::span<const Element>(kTextured) : std::span<const Element>(kUntextured);
  // The exact match, 3 * 12 = 36 for the textured form, keeps the loop below inside the span.
  if (bytes.size() != form.size() * kElementBytes) throw std::runtime_error("unsupported Utility declaration size");
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (!Matches(bytes.data() + i * kElementBytes, form[i])) {
      throw std::runtime_error("unsupported Utility vertex elements");
    }
  }
  std::vector<std::uint8_t> native(bytes.begin(), bytes.end());
  // Byte 4 is the type field of the first element, the position. Two floats end at byte 8, where
  // the colour starts; three would run to 12 and overlap it.
  if (!textured) kuv::StoreBE32(native.data() + 4, kTwoFloats);
  return native;
}

void BuildNativeUtilityDeclaration(std::span<const std::uint8_t> bytes, bool textured,
                                   std::shared_ptr<const NativeDeclaration>& slot) {
  const std::vector<std::uint8_t> native = NormalizeNativeUtilityDeclaration(bytes, textured);
  slot = MakeNativeDeclaration(native);
}

}  // namespace qel::native
