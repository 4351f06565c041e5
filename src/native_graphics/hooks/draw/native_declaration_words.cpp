/*
 * Copies a fixed number of big-endian words out of a declaration's bytes into host order, with one
 * shared bounds check behind the public readers.
 */
#include "native_graphics/hooks/draw/native_declaration_words.h"

#include <stdexcept>

#include "kuv/byte_order.h"

namespace qel::native {

namespace {

// Throws unless all 4N bytes from offset lie inside the span. With 30 bytes and N = 6, offset 6
// leaves exactly 24 and passes, while offset 8 leaves 22 and is refused.
template <std::size_t N>
std::array<std::uint32_t, N> ReadWords(std::span<const std::uint8_t> declaration, std::uint64_t offset) {
  // Subtracting from the size cannot wrap where offset + 4N could.
  if (offset > declaration.size() || declaration.size() - offset < 4 * N) {
    throw std::runtime_error("native declaration read outside owned extent");
  }
  std::array<std::uint32_t, N> words{};
  const std::uint8_t* at = declaration.data() + offset;
  // Reading byte by byte position means offset need not be a multiple of four.
  for (std::size_t i = 0; i < N; ++i, at += 4) words[i] = kuv::LoadBE32(at);
  return words;
}

}  // namespace

std::array<std::uint32_t, 6> ReadNativeDeclarationWords(std::span<const std::uint8_t> declaration,
                                                        std::uint64_t offset) {
  return ReadWords<6>(declaration, offset);
}

std::array<std::uint32_t, 3> ReadNativeDeclarationElement(std::span<const std::uint8_t> declaration,
                                                          std::uint64_t offset) {
  return ReadWords<3>(declaration, offset);
}

std::array<std::uint32_t, 6> ReadNativeDeclarationWords(const NativeDeclaration& declaration, std::uint64_t offset) {
  return ReadNativeDeclarationWords(std::span<const std::uint8_t>(declaration.bytes), offset);
}

}  // namespace qel::native
